/*
 * Runs the engine's own command line to report its status and to install or remove packages, and
 * turns the text it prints into structures and JSON. Install and remove share package_command,
 * which normalizes the source, runs the engine and throws on a failed exit. engine_status instead
 * records a failed listing in its result, and install_package_list turns each failure into that
 * source's entry. In engine_status and the list install, the cancel flag is also checked between
 * runs.
 */
#include "pi/packages.h"

#include <fmt/format.h>

#include <memory>

#include "pi/locator.h"
#include "pi/runner.h"
#include "pi/settings_filter.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::pi {
namespace {

constexpr std::string_view kFilteredMark = "(filtered)";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool has_scheme(std::string_view s) {
  return starts_with(s, "npm:") || starts_with(s, "git:") || starts_with(s, "http://") || starts_with(s, "https://");
}

// A package installed from a folder is listed (and installed) by its path.
bool is_local_path(std::string_view s) {
  return starts_with(s, "/") || starts_with(s, "./") || starts_with(s, "../") || starts_with(s, "~");
}

std::string remove_all(std::string text, std::string_view what) {
  // The search resumes where the text was erased, so marks that stand directly after one another
  // are all removed.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

// The name is the last path component for a folder and whatever follows the first colon otherwise:
// "./tools/lint/" gives "lint", "npm:@scope/name" gives "@scope/name". Text without a colon is its
// own name.
std::string package_name(const std::string& source) {
  if (is_local_path(source)) {
    std::string_view s = source;
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    const auto slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
  }
  const auto colon = source.find(':');
  return colon == std::string::npos ? source : source.substr(colon + 1);
}

// A null flag means the caller cannot cancel, so it counts as not set.
bool stopped(const PackageRuns& runs) { return runs.cancel && runs.cancel->load(); }

std::string package_command(const char* verb, const char* failed_word, const std::string& source,
                            const std::filesystem::path& folder, const PackageRuns& runs) {
  const std::string normalized = normalize_package_source(source);
  const EngineRunOutput run = run_engine({verb, normalized}, folder, runs.install_limit, runs.cancel);
  if (!run.success)
    fail(fmt::format("{} {} failed (exit {}): {}", failed_word, normalized, run.exit_code, util::trim(run.output)));
  // The string_view makes this compare characters rather than pointers. The filter is applied only
  // after a successful install of that one package, and an exception from it makes the install
  // fail as well.
  if (std::string_view(verb) == "install" && normalized == kFilteredPackage) apply_resource_filter(normalized);
  return run.output;
}

json package_to_json(const EnginePackage& p) {
  return json{{"filtered", p.filtered}, {"name", p.name}, {"path", p.path ? json(*p.path) : json(nullptr)},
              {"source", p.source}};
}

// J is named by the caller because it cannot be deduced from the argument; it selects the sorted
// or the ordered JSON type, with null for an absent text.
template <typename J>
J optional_text(const std::optional<std::string>& v) {
  return v ? J(*v) : J(nullptr);
}

}  // namespace

bool is_package_line(const std::string& trimmed) { return has_scheme(trimmed) || is_local_path(trimmed); }

// The blank check comes first, as an empty source would otherwise become a bare "npm:". " foo "
// gives "npm:foo", and "./foo" stays as it is.
std::string normalize_package_source(const std::string& source) {
  std::string trimmed = util::trim(source);
  if (trimmed.empty()) fail("package source is empty");
  if (is_package_line(trimmed)) return trimmed;
  return "npm:" + trimmed;
}

// Reads the listing line by line, remembering only whether the previous line was a package. "
// npm:foo (filtered)" followed by "    /opt/foo" gives one filtered package with source "npm:foo",
// name "foo" and path "/opt/foo". Headings and other unrecognised lines yield nothing.
std::vector<EnginePackage> parse_engine_list(const std::string& output) {
  std::vector<EnginePackage> packages;
  bool last_line_was_package = false;
  std::size_t start = 0;
  while (start < output.size()) {
    auto nl = output.find('\n', start);
    std::string line = output.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? output.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = util::trim(line);
    // A detail line (indented by four blanks) belongs to the package line right above it and is
    // skipped elsewhere; a local package's detail is a path too, so at that depth only a line with a
    // scheme starts a new package.
    const bool indented = line.size() >= 4 && line.compare(0, 4, "    ") == 0 && !trimmed.empty();
    if (indented && !has_scheme(trimmed)) {
      // The flag is set only right after a push, so back() has an element here. Clearing it below
      // keeps a second detail line from replacing the path.
      if (last_line_was_package) packages.back().path = trimmed;
      last_line_was_package = false;
      continue;
    }
    last_line_was_package = false;
    if (is_package_line(trimmed)) {
      EnginePackage p;
      p.filtered = trimmed.find(kFilteredMark) != std::string::npos;
      // The mark goes before the name is derived, so neither source nor name carries it and the
      // source can be given back to the engine.
      p.source = util::trim(remove_all(trimmed, kFilteredMark));
      p.name = package_name(p.source);
      packages.push_back(std::move(p));
      last_line_was_package = true;
    }
  }
  return packages;
}

EngineStatus engine_status(const std::filesystem::path& folder, const PackageRuns& runs) {
  EngineStatus status;
  const auto found = find_engine();
  if (!found) {
    status.error = kEngineNotFound;
    return status;
  }
  status.installed = true;
  status.binary = util::valid_utf8(found->string());
  // A failed version run leaves the version absent and does not stop the listing.
  try {
    const EngineRunOutput run = run_engine({"--version"}, folder, runs.status_limit, runs.cancel);
    const std::string version = util::trim(run.output);
    if (run.success && !version.empty()) status.version = version;
  } catch (const std::exception&) {
  }
  // The catch above also swallows the exception of a cancelled run, so the flag is asked again
  // here, outside the try, before a second run starts.
  if (stopped(runs)) fail("cancelled");
  try {
    const EngineRunOutput run = run_engine({"list"}, folder, runs.status_limit, runs.cancel);
    if (run.success)
      status.packages = parse_engine_list(run.output);
    else
      status.error = fmt::format("listing packages failed (exit {}): {}", run.exit_code, util::trim(run.output));
  } catch (const std::exception& e) {
    status.error = e.what();
  }
  // Without this check a cancelled listing would come back as an ordinary status with an error
  // text.
  if (stopped(runs)) fail("cancelled");
  return status;
}

ordered_json status_to_page_json(const EngineStatus& status) {
  ordered_json packages = ordered_json::array();
  for (const auto& p : status.packages)
    packages.push_back(ordered_json{{"source", p.source},
                                    {"name", p.name},
                                    {"path", optional_text<ordered_json>(p.path)},
                                    {"filtered", p.filtered}});
  return ordered_json{{"installed", status.installed},
                      {"version", optional_text<ordered_json>(status.version)},
                      {"binary", optional_text<ordered_json>(status.binary)},
                      {"packages", std::move(packages)},
                      {"error", optional_text<ordered_json>(status.error)}};
}

json status_to_tool_json(const EngineStatus& status) {
  json packages = json::array();
  for (const auto& p : status.packages) packages.push_back(package_to_json(p));
  return json{{"binary", optional_text<json>(status.binary)},
              {"error", optional_text<json>(status.error)},
              {"installed", status.installed},
              {"packages", std::move(packages)},
              {"version", optional_text<json>(status.version)}};
}

std::string install_engine_package(const std::string& source, const std::filesystem::path& folder,
                                   const PackageRuns& runs) {
  return package_command("install", "installing", source, folder, runs);
}

std::string remove_engine_package(const std::string& source, const std::filesystem::path& folder,
                                  const PackageRuns& runs) {
  return package_command("remove", "removing", source, folder, runs);
}

json install_package_list(const std::vector<std::string>& sources, const std::filesystem::path& folder,
                          const PackageRuns& runs, const InstallProgress& progress) {
  // Blank sources are dropped first so that the total told to progress is right: three entries
  // with one blank report 1 of 2 and 2 of 2.
  std::vector<std::string> given;
  for (const auto& raw : sources) {
    std::string source = util::trim(raw);
    if (!source.empty()) given.push_back(std::move(source));
  }
  json results = json::array();
  for (const auto& source : given) {
    json result;
    try {
      // Thrown inside the try, so each source left after a cancel still gets its own failed result
      // and its progress call.
      if (stopped(runs)) fail("cancelled");
      install_engine_package(source, folder, runs);
      result = json{{"ok", true}, {"source", source}};
    } catch (const std::exception& e) {
      result = json{{"error", e.what()}, {"ok", false}, {"source", source}};
    }
    results.push_back(result);
    // The result is already stored, so the size is its place counted from 1. This call lies
    // outside the try: an exception from it ends the whole list.
    if (progress) progress(result, results.size(), given.size());
  }
  return results;
}

}  // namespace tessa::pi
