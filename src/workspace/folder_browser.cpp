/*
 * Lists folders for a picker and creates new ones. A listing resolves the requested folder to its
 * real path, collects its direct sub-folders, sorts them, and adds the mount points offered as
 * drives. Those come from the kernel's mount table: the text is parsed first, then each candidate
 * is tested on disk. Nothing is cached, so each listing shows the file system as it is at that
 * moment.
 */
#include "workspace/folder_browser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/error.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace tessa::workspace {
namespace fs = std::filesystem;

namespace {

// 4 MiB, the most that is read of the mount table.
constexpr std::size_t kMountInfoLimit = 4u << 20;

// Undoes mountinfo's octal escapes ("\040" for a blank).
std::string unescape_mount(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The bound makes sure three characters follow the backslash; one without three octal digits
    // after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<long>(i) + 1, field.begin() + static_cast<long>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // For "\040" this gives 0*64 + 4*8 + 0 = 32, a blank.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The trailing slashes and the length test require a name below the base: "/mnt/usb" passes, while
// "/mnt" and "/mnt2/usb" do not.
bool under_volume_folder(const std::string& mount) {
  for (std::string_view base : {"/media/", "/mnt/", "/run/media/"})
    if (mount.size() > base.size() && mount.starts_with(base)) return true;
  return false;
}

bool entry_is_folder(const fs::path& folder, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // Some file systems do not fill in the type, and only then is lstat needed. Like d_type, it
  // describes a link itself, so links stay out either way.
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat((folder / entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ordered_json dir_listing_to_json(const DirListing& listing) {
  ordered_json j = ordered_json::object();
  j["path"] = listing.path;
  j["parent"] = listing.parent ? ordered_json(*listing.parent) : ordered_json(nullptr);
  ordered_json entries = ordered_json::array();
  for (const auto& e : listing.entries) entries.push_back(ordered_json{{"name", e.name}, {"path", e.path}});
  j["entries"] = std::move(entries);
  j["drives"] = listing.drives;
  return j;
}

std::vector<std::string> drive_roots_from(std::string_view mountinfo) {
  std::vector<std::string> mounts;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, devices, root, mount;
    // The mount point is the fifth field, and shorter lines are skipped. Splitting at blanks must
    // come before unescaping, or a mount point with a blank in its name would be cut.
    if (!(fields >> id >> parent >> devices >> root >> mount)) continue;
    mount = unescape_mount(mount);
    if (under_volume_folder(mount)) mounts.push_back(std::move(mount));
  }
  // unique drops only neighbouring duplicates, so the sort must come first. "/" goes in afterwards
  // to stay in front, and cannot appear twice because the filter above refuses it.
  std::sort(mounts.begin(), mounts.end());
  mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
  mounts.insert(mounts.begin(), "/");
  return mounts;
}

std::vector<std::string> drive_roots() {
  std::string text;
  // An unreadable mount table leaves the text empty, and the result is then "/" alone.
  try {
    text = util::read_file("/proc/self/mountinfo", kMountInfoLimit);
  } catch (const Error&) {
  }
  std::vector<std::string> roots = drive_roots_from(text);
  std::erase_if(roots, [](const std::string& root) {
    struct stat st {};
    // Drops mount points that cannot be reached, and single files mounted over another file.
    return ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
  });
  return roots;
}

DirListing browse_dirs(const core::AppState& state, const std::optional<std::string>& path) {
  const fs::path default_dir = default_projects_dir(state.settings());
  const std::string given = path ? util::trim(*path) : std::string();
  if (!given.empty()) check_path_text(given);
  const fs::path folder = given.empty() ? default_dir : fs::path(given);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // Only the default projects folder is made on the way; any other missing folder is an error.
    const int err = errno;
    if (folder.lexically_normal() != default_dir.lexically_normal()) fail(system_error_text(err));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail(system_error_text(ec.value()));
  }
  // Needs an existing folder, so it comes after the creation above. The parent is then that of the
  // real location, not of a link that led there.
  const fs::path canonical = real_path(folder);
  DirListing listing;
  listing.path = display_path(canonical);
  if (canonical.has_relative_path()) listing.parent = display_path(canonical.parent_path());
  DIR* dir = ::opendir(canonical.c_str());
  if (!dir) fail(fmt::format("cannot read {}: {}", listing.path, last_system_error()));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!entry_is_folder(canonical, entry)) continue;
    listing.entries.push_back(DirEntry{std::string(name), display_path(canonical / entry->d_name)});
  }
  ::closedir(dir);
  // Stable, so names that compare equal keep the order in which readdir gave them.
  std::stable_sort(listing.entries.begin(), listing.entries.end(),
                   [](const DirEntry& a, const DirEntry& b) { return util::ascii_lower_less(a.name, b.name); });
  listing.drives = drive_roots();
  return listing;
}

std::string create_folder(const std::string& parent, const std::string& name) {
  const std::string folder_name = util::trim(name);
  // Refuses ".." anywhere, so "a..b" fails too. The explicit length 3 keeps the NUL in the set,
  // which would otherwise end the literal.
  if (folder_name.empty() || folder_name.find("..") != std::string::npos ||
      folder_name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    fail("invalid folder name");
  const std::string parent_text = util::trim(parent);
  struct stat st {};
  if (parent_text.empty() || has_nul(parent_text) || ::stat(parent_text.c_str(), &st) != 0)
    fail("folder does not exist");
  const fs::path target = fs::path(parent_text) / folder_name;
  // Makes one level only; the process's umask reduces the mode.
  if (::mkdir(target.c_str(), 0777) != 0) {
    const int err = errno;
    // Something already there is accepted only if it is a folder or a link to one; otherwise
    // mkdir's own error is reported, not that of the stat.
    if (err != EEXIST || ::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(system_error_text(err));
  }
  return display_path(target);
}

}  // namespace tessa::workspace
