// A depth-first walk of a folder tree for the search tools: each folder's entries in the
// order the file system lists them, a folder's contents right after the folder, links
// never followed, entry types taken from the listing (no stat unless it gives none). A walk
// given a cancel flag ends with "cancelled" soon after the flag is set, even within a long
// folder listing.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "util/error.h"

namespace tessa::tools {

// One entry as the walk yields it. `path` is the full path (the start folder's text joined
// with the names below it); `dir_fd` is the open folder that holds it (for openat with
// `name`), or AT_FDCWD when the folder was closed to bound open descriptors.
struct WalkEntry {
  const std::string& path;
  std::string_view name;  // NUL-terminated in memory: name.data() may go to openat
  int depth;
  bool is_dir;
  bool is_link;
  bool is_file;  // a regular file
  int dir_fd;
};

enum class WalkStep { Continue, SkipDir, Stop };

namespace walk_detail {

// Folders deeper than this are read whole and closed before their entries are visited.
constexpr int kMaxOpenDepth = 48;

struct Item {
  std::size_t name_at;
  std::size_t name_len;
  unsigned char type;
};

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

inline void check_cancel(const core::CancelFlag& cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed)) fail("cancelled");
}

// Every open folder of the walk is owned here, so that a cancelled walk or a visit that throws
// closes them all on the way out.
template <typename Visit>
bool walk_folder(int fd, std::string& path, int depth, int max_depth, Visit& visit, const core::CancelFlag& cancel) {
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return true;
  }
  std::string names;
  std::vector<Item> items;
  while (const dirent* e = ::readdir(dir.get())) {
    check_cancel(cancel);
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    const std::size_t len = std::char_traits<char>::length(n);
    items.push_back({names.size(), len, e->d_type});
    names.append(n, len + 1);  // with its NUL, so that it can be handed to openat
  }
  int dir_fd = ::dirfd(dir.get());
  const bool keep_open = depth < kMaxOpenDepth;
  if (!keep_open) {
    dir.reset();
    dir_fd = AT_FDCWD;
  }
  const std::size_t base_len = path.size();
  bool go_on = true;
  for (const Item& item : items) {
    const char* c_name = names.data() + item.name_at;
    const std::string_view name(c_name, item.name_len);
    path.resize(base_len);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    unsigned char type = item.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      const int rc = keep_open ? ::fstatat(dir_fd, c_name, &st, AT_SYMLINK_NOFOLLOW)
                               : ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      if (rc != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    const bool is_dir = type == DT_DIR;
    const WalkEntry entry{path, name, depth + 1, is_dir, type == DT_LNK, type == DT_REG, dir_fd};
    check_cancel(cancel);
    const WalkStep step = visit(entry);
    if (step == WalkStep::Stop) {
      go_on = false;
      break;
    }
    if (!is_dir || step == WalkStep::SkipDir || depth + 1 >= max_depth) continue;
    const int child = keep_open ? ::openat(dir_fd, c_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;  // an unreadable folder is passed over
    if (!walk_folder(child, path, depth + 1, max_depth, visit, cancel)) {
      go_on = false;
      break;
    }
  }
  path.resize(base_len);
  return go_on;
}

}  // namespace walk_detail

// Walks the folder `start` (links to it followed; nothing yielded for the start itself)
// down to `max_depth` levels. `visit(const WalkEntry&)` returns WalkStep. A missing or
// unreadable start yields nothing. Returns false when `visit` stopped the walk; throws
// "cancelled" once `cancel` is set (checked for every entry listed and before every visit).
template <typename Visit>
bool walk_tree(const std::string& start, int max_depth, Visit visit, const core::CancelFlag& cancel = {}) {
  const int fd = ::open(start.empty() ? "." : start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  std::string path = start;
  return walk_detail::walk_folder(fd, path, 0, max_depth, visit, cancel);
}

}  // namespace tessa::tools
