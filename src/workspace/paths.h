// Path rules of the workspace: the home and default projects folders, the access scope,
// how a tool or page path is resolved against the workspace root, and how a path is shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/settings.h"
#include "config/settings_store.h"

namespace tessa::workspace {

// "workspace" for sandbox/project/workspace (trimmed, A-Z lower-cased), else "full".
using config::access_scope;

// Whether the settings' permission gives full access (access_scope == "full").
bool full_access(const core::Settings& settings);

// The home folder: $HOME, else ".".
std::filesystem::path home_folder();

// "~/rest" -> home folder joined with "rest"; any other text unchanged ("~" and "~x" included).
std::string expand_home(std::string_view path);

// Whether a path text holds a NUL character, which the file system would take as its end.
bool has_nul(std::string_view text);

// Refuses a path text the file system cannot take as given, before anything is looked up: a NUL
// character gives the system's text for EINVAL, a text longer than PATH_MAX the one for ENAMETOOLONG.
void check_path_text(std::string_view text);

// Resolves a tool path against `root`: trimmed, "~/" expanded, relative paths joined to `root`,
// normalised lexically, then resolved through its deepest existing ancestor (links in the existing
// part followed, a dangling link followed to where it points). Without full access the result must
// lie inside the canonical root. Throws tessa::Error: "path is empty", check_path_text's texts,
// "workspace root not readable: {system text}",
// "path escapes the workspace root; enable Full PC access in Settings to work outside it".
std::filesystem::path check_workspace_path(const std::filesystem::path& root, std::string_view raw,
                                           bool full_access);

// A path as the page sees it (on Linux the path's own text).
std::string display_path(const std::filesystem::path& path);

// realpath(3) of an existing entry; throws tessa::Error with the system text.
std::filesystem::path real_path(const std::filesystem::path& path);

// Whether `path` lies inside `root` (component prefix, exact text; both taken as given).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The settings' workspaceDir, else home/Documents/TESSARIVOLTA. Nothing is created or tested.
std::filesystem::path default_projects_dir(const core::Settings& settings);

// `dir` when it is (or can be made) a folder, else the system's temporary folder.
std::filesystem::path usable_dir(const std::filesystem::path& dir);

// The open project, else the default projects folder; created when missing; then usable_dir.
std::filesystem::path project_or_default_dir(const core::AppState& state);

// The attachments folder: <project>/.tessarivolta/attachments, else <app data>/attachments.
// Not created here. Throws tessa::Error when the application-data folder cannot be resolved.
std::filesystem::path attachments_dir(const core::AppState& state);

// A path the page names for reading, saving or copying: accepted by check_workspace_path against
// the open project (else the default projects folder), or an existing file inside the attachments
// folder. Throws tessa::Error: "path is outside the project", or the system text.
std::filesystem::path resolve_in_project(const core::AppState& state, std::string_view path);

}  // namespace tessa::workspace
