/*
 * Holds a fixed table of packages and serves it as structs, as JSON and as a membership test on
 * sources. All three read the same rows, so adding a row changes them together. A source is not
 * stored but formed as "npm:" plus the name.
 */
#include "pi/catalog.h"

namespace tessa::pi {
namespace {

struct Row {
  const char* name;
  std::uint64_t downloads;
  const char* summary;
};

// Nothing sorts the rows later: their order here, now by falling downloads, is the order of the
// output. The counts belong to the date in kCatalogSnapshot, so the two change together.
constexpr Row kRows[] = {
    {"pi-mcp-adapter", 866318, "Model Context Protocol servers, so the agent can use MCP tools"},
    {"pi-web-access", 403562, "Web search, URL fetch, repo cloning, PDF and video reading"},
    {"pi-subagents", 400498, "Single-agent delegation and scripted multi-agent workflows"},
    {"@companion-ai/tarquisel", 355263, "Research-first agent for literature review and experiments"},
    {"@plimtovar/rpiv-ask-user-question", 156997, "Structured questions instead of guessing"},
    {"@plimtovar/rpiv-todo", 133850, "Live todo overlay that survives reloads and compaction"},
    {"pi-background-tasks", 107663, "Durable background shell tasks and delegated read-only agents"},
    {"billion-context", 78655, "Context compression so a long run keeps going"},
    {"pi-lens", 74469, "Real-time LSP diagnostics, linters, formatters and type checks"},
    {"context-mode", 71075, "Sandboxed execution with a searchable knowledge base"},
    {"pi-goal-x", 64135, "Goal planning with persistent progress and a completion auditor"},
    {"bigpowers", 61744, "73 agent skills forming a software engineering methodology"},
    {"@plannotator/pi-extension", 55161, "Interactive plan review with annotations"},
    {"@brasquell/pi-subagents", 47744, "Claude-style sub-agents with parallel execution and a fleet view"},
    {"@ostravin/pi-goal", 45569, "Autonomous single-objective goal completion"},
    {"@velunmarsk/ponytail", 42733, "Senior-dev mode that favours writing less code"},
    {"pi-simplify", 42019, "Reviews recently changed code for clarity and maintainability"},
    {"@zerkov/personal-pi-extensions", 41030, "Sandbox, workspace guard and editor extensions"},
};

}  // namespace

std::vector<CatalogPackage> package_catalog() {
  std::vector<CatalogPackage> out;
  // The std::string is needed because a literal and a const char* cannot be joined with "+".
  for (const auto& row : kRows) out.push_back({row.name, std::string("npm:") + row.name, row.downloads, row.summary});
  return out;
}

json catalog_json() {
  json packages = json::array();
  for (const auto& p : package_catalog())
    packages.push_back(json{{"downloads", p.downloads}, {"name", p.name}, {"source", p.source}, {"summary", p.summary}});
  return json{{"packages", std::move(packages)}, {"snapshot", kCatalogSnapshot}};
}

// Compares in place, without building "npm:" + name for each row. "npm:pi-lens" has 4 + 7
// characters and matches "pi-lens"; the same source with a version suffix is longer and does not.
// The size test must stay first, since substr(4) throws on a view shorter than 4.
bool in_catalog(std::string_view normalized_source) {
  for (const auto& row : kRows)
    if (normalized_source.size() == 4 + std::string_view(row.name).size() && normalized_source.substr(0, 4) == "npm:" &&
        normalized_source.substr(4) == row.name)
      return true;
  return false;
}

}  // namespace tessa::pi
