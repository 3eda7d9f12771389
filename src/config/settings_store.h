// The stored settings record: normalisation, the start-up load and copy-on-write updates.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/settings.h"

namespace tessa::config {

// The tools' access scope for a permission word: "workspace" for sandbox/project/workspace
// (trimmed, A-Z lower-cased), else "full".
std::string access_scope(std::string_view permission);

// Enforces the record's rules (migration, step limit, provider, words, folders, recent list).
core::Settings normalize_settings(core::Settings settings);

// Where the load says what it did to the user's file (the start-up log).
using Notice = std::function<void(std::string_view line)>;

// The record to start with; never fails (missing, unreadable or unparsable files give defaults).
// A file that was read but holds no usable record (too large, not UTF-8, unparsable, a field too
// long) is first kept aside as "settings.json.damaged-<ms>", and `notice` gets one line saying so.
core::Settings load_settings(const Notice& notice = {});

// Copy-on-write: copies the stored record, applies `change`, writes the file and stores the copy
// only when the write succeeded; returns it. Throws the write's error (the record is then unchanged).
// Does not normalise: `change` does that when it must.
core::Settings update_settings(core::AppState& state, const std::function<void(core::Settings&)>& change);

// Puts `path` at the front of recentProjects (no repeats, at most 8), sets lastProject and writes.
// Throws the write's error; the stored record is then unchanged.
void remember_project(core::AppState& state, const std::string& path);

}  // namespace tessa::config
