// The folder picker's two operations: listing the sub-folders of a folder, and making a new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "util/json.h"

namespace tessa::workspace {

struct DirEntry {
  std::string name;
  std::string path;
};

struct DirListing {
  std::string path;
  std::optional<std::string> parent;  // none at "/"
  std::vector<DirEntry> entries;
  std::vector<std::string> drives;
};

// {"path","parent","entries":[{"name","path"}],"drives"}.
ordered_json dir_listing_to_json(const DirListing& listing);

// "/" followed by the mount points under /media, /mnt and /run/media found in a mountinfo text
// (the format of /proc/self/mountinfo), in name order.
std::vector<std::string> drive_roots_from(std::string_view mountinfo);

// drive_roots_from(/proc/self/mountinfo), keeping folders only.
std::vector<std::string> drive_roots();

// Lists the sub-folders (links left out) of the trimmed path, or of the default projects folder
// (created when missing) without one. Throws the system text or "cannot read {path}: {system text}".
DirListing browse_dirs(const core::AppState& state, const std::optional<std::string>& path);

// Creates parent/name (an existing folder is fine) and answers its path as joined.
// Throws "invalid folder name", "folder does not exist", or the system text.
std::string create_folder(const std::string& parent, const std::string& name);

}  // namespace tessa::workspace
