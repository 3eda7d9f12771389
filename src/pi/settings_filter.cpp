/*
 * Finds the engine's settings file, parses it, and replaces one package's entry with an object
 * that lists fixed extension paths. The whole document is changed in memory and written back once
 * at the end, so a failure in an earlier step touches nothing on disk. The package must already
 * have an entry; none is added.
 */
#include "pi/settings_filter.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdlib>

#include "util/atomic_file.h"
#include "util/error.h"
#include "util/json.h"
#include "util/text.h"

namespace tessa::pi {
namespace fs = std::filesystem;
namespace {

const char* const kExtensions[] = {
    "src/aft/index.ts",   "src/vision-agent.ts",        "src/session-name.ts", "src/gh-readonly.ts",
    "src/spawn-agent.ts", "src/system-prompt/index.ts", "src/talk/index.ts",   "src/web/fetch.ts",
};

// An entry may be a plain string or an object with a string "source"; other kinds do not match.
// The comparison is exact, so the caller passes the source as the settings file spells it.
bool matches(const json& element, const std::string& source) {
  if (element.is_string()) return element.get<std::string>() == source;
  if (element.is_object()) {
    auto it = element.find("source");
    return it != element.end() && it->is_string() && it->get<std::string>() == source;
  }
  return false;
}

}  // namespace

fs::path engine_settings_path() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("PI_CODING_AGENT_DIR"); dir && *dir) return fs::path(dir) / "settings.json";
  const char* home = std::getenv("HOME");
  if (!home || !*home) fail("cannot find the home directory that holds the engine settings");
  return fs::path(home) / ".pi" / "agent" / "settings.json";
}

void apply_resource_filter(const std::string& source) {
  const fs::path file = engine_settings_path();
  const std::string shown = util::valid_utf8(file.string());
  std::string text;
  try {
    text = util::read_file(file);
  } catch (const std::exception&) {
    fail(fmt::format("cannot read the engine settings at {}", shown));
  }
  if (!util::is_valid_utf8(text)) fail(fmt::format("cannot read the engine settings at {}", shown));
  // The engine's reader takes no byte-order mark, so neither does this one.
  json doc = text.starts_with("\xEF\xBB\xBF") ? json(json::value_t::discarded) : util::parse_json_or_discarded(text);
  if (doc.is_discarded()) fail(fmt::format("the engine settings at {} are not valid JSON", shown));

  // Points into doc, so the later assignment through it changes the document itself. Only the
  // first match is rewritten.
  json* found = nullptr;
  if (doc.is_object()) {
    auto packages = doc.find("packages");
    if (packages != doc.end() && packages->is_array())
      for (auto& element : *packages)
        if (matches(element, source)) {
          found = &element;
          break;
        }
  }
  if (!found)
    fail(fmt::format("installed {} but its entry is missing from {}; the resource filter was not saved", source,
                     shown));
  // An object entry keeps its other keys; a string entry "x" becomes an object with "source" "x"
  // and the list.
  json entry = found->is_object() ? *found : json::object();
  entry["source"] = source;
  // Starts from an empty array, so a repeated call does not add the paths twice.
  entry["extensions"] = json::array();
  for (const char* path : kExtensions) entry["extensions"].push_back(path);
  *found = std::move(entry);

  struct stat st {};
  // The mask drops the file type bits: 0100600 gives 0600. If stat fails, 0644 is used.
  const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  try {
    util::write_file_atomic(file, util::dump_pretty(doc) + "\n", mode);
  } catch (const std::exception&) {
    fail(fmt::format("cannot write the engine settings at {}", shown));
  }
}

}  // namespace tessa::pi
