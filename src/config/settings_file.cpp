/*
 * Turns the text of settings.json into a core::Settings record and back. parse_settings first
 * checks the raw text, then lets the JSON reader build a document while a callback watches its
 * keys, and last copies known keys over a record of defaults. The want_ helpers check one value
 * each and throw an error that names the key, so one bad field rejects the whole text. Writing
 * goes the other way, from record to JSON to text, and replaces the file at settings_path().
 */
#include "config/settings_file.h"

#include <set>

#include "platform/known_folders.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::config {
namespace {

std::string want_text(const json& v, const char* key) {
  if (!v.is_string()) fail(std::string("settings: ") + key + " must be a string");
  if (v.get_ref<const std::string&>().size() > kSettingsTextLimit)
    fail(std::string("settings: ") + key + " is too long");
  return v.get<std::string>();
}

std::string want_path(const json& v, const char* key) {
  std::string text = want_text(v, key);
  if (text.find('\0') != std::string::npos) fail(std::string("settings: ") + key + " holds a NUL character");
  return text;
}

std::optional<std::string> want_opt_path(const json& v, const char* key) {
  if (v.is_null()) return std::nullopt;
  return want_path(v, key);
}

std::optional<std::string> want_opt_text(const json& v, const char* key) {
  if (v.is_null()) return std::nullopt;
  return want_text(v, key);
}

// Only plain integers from 0 to 2^32 - 1: a fraction, an exponent or a negative value fails ("-0" is 0).
std::uint32_t want_u32(const json& v, const char* key) {
  // The bound is tested on the 64-bit value, before the cast could cut it: 4294967296 fails here,
  // is skipped by the signed test below and ends in the error.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() == 0) return 0;  // "-0"
  fail(std::string("settings: ") + key + " must be an integer from 0 to 4294967295");
}

// Entries go through want_path, so each has the length limit and the NUL check, and a null entry
// fails. The number of entries is not limited here.
std::vector<std::string> want_texts(const json& v, const char* key) {
  if (!v.is_array()) fail(std::string("settings: ") + key + " must be a list of strings");
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(want_path(e, key));
  return out;
}

}  // namespace

std::filesystem::path settings_path() {
  return platform::app_data_dir() / "settings.json";
}

core::Settings parse_settings(std::string_view text) {
  // The JSON reader would skip a byte-order mark; a settings file must not carry one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") fail("settings: byte-order mark");
  if (!util::json_depth_within_limit(text)) fail("settings: nested too deep");
  std::set<std::string> top_keys;
  bool duplicate = false;
  // A repeated key leaves just one entry in the finished document, so repeats can be seen only
  // while parsing. Depth 1 is the outermost object; keys of nested objects are not compared.
  // Returning true keeps the value in the document.
  auto watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception&) {
    fail("settings: not valid JSON");
  }
  if (duplicate) fail("settings: a key occurs twice");
  if (!doc.is_object()) fail("settings: not an object");

  // Starting from the defaults is what gives a missing key its value.
  core::Settings s = core::settings_defaults();
  // An unknown key matches no branch and is dropped without an error. Null is accepted just for
  // baseUrl, workspaceDir and lastProject, where it clears the field.
  for (const auto& [key, v] : doc.items()) {
    if (key == "provider") s.provider = want_text(v, "provider");
    else if (key == "model") s.model = want_text(v, "model");
    else if (key == "baseUrl") s.baseUrl = want_opt_text(v, "baseUrl");
    else if (key == "maxIterations") s.maxIterations = want_u32(v, "maxIterations");
    else if (key == "theme") s.theme = want_text(v, "theme");
    else if (key == "recentProjects") s.recentProjects = want_texts(v, "recentProjects");
    else if (key == "permission") s.permission = want_text(v, "permission");
    else if (key == "workspaceDir") s.workspaceDir = want_opt_path(v, "workspaceDir");
    else if (key == "lastProject") s.lastProject = want_opt_path(v, "lastProject");
    else if (key == "settingsVersion") s.settingsVersion = want_u32(v, "settingsVersion");
    else if (key == "agentMode") s.agentMode = want_text(v, "agentMode");
    else if (key == "reasoningEffort") s.reasoningEffort = want_text(v, "reasoningEffort");
  }
  return s;
}

std::string render_settings(const core::Settings& settings) {
  return util::dump_pretty(core::settings_to_json(settings));
}

void write_settings(const core::Settings& settings) {
  util::write_file_atomic(settings_path(), render_settings(settings));
}

}  // namespace tessa::config
