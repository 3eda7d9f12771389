/*
 * Carries out directory listing, folder creation, deletion, moving and copying for the tool calls.
 * Each tool resolves its path arguments, checks the entry's state, acts through system calls and
 * answers with a JSON object holding "ok"; failures leave as a thrown Error instead. Deleting and
 * moving record the prior state of a file before the entry itself changes. The recursive copy and
 * the removal also serve the move tool when a rename cannot cross file systems.
 */
#include "tools/fs_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/json_fields.h"
#include "tools/dispatcher.h"
#include "tools/file_io.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace fs = std::filesystem;

namespace tessa::tools {
namespace {

// Counts listed entries only; "." and ".." do not use it up.
constexpr int kListMax = 2000;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Reads errno on entry, so call it straight after the failed system call, before anything else can
// overwrite the value.
[[noreturn]] void fail_errno() { fail(system_error_text(errno)); }

// The tests run left to right, so name[2] is read only when name[1] is a dot. ".." matches; ".git"
// and "..a" do not.
bool is_dot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Whether a file (not a folder, links followed) would be changed: the entries whose prior
// state a checkpoint records.
bool recordable_file(const fs::path& path, const struct stat& own) {
  if (S_ISDIR(own.st_mode)) return false;
  if (!S_ISLNK(own.st_mode)) return true;
  struct stat target;
  // A link whose target cannot be reached counts as a file; only a link that leads to a folder is
  // left out.
  return ::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode);
}

void copy_file_bytes(const fs::path& source, const fs::path& target, mode_t mode) {
  const util::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) fail_errno();
  struct stat st;
  // Never write through a link at the target: replace the link itself.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(target.c_str()) != 0) fail_errno();
  // O_NOFOLLOW makes the open fail if a link appears at the target after the check above. The mask
  // drops the file type bits: 0100644 becomes 0644.
  util::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777));
  if (!out) fail_errno();
  // errno is saved at once because the calls below may change it.
  int err = util::copy_fd(in.get(), out.get()) ? 0 : errno;
  // The mode given to open is reduced by the umask and ignored for a file that already existed, so
  // it is set again here.
  if (!err) ::fchmod(out.get(), mode & 07777);
  // The output is closed explicitly because a write error may only show up then. An earlier error
  // takes precedence over one from closing.
  if (const int closed = out.close(); !err) err = closed;
  if (err) fail(system_error_text(err));
}

void copy_link(const fs::path& source, const fs::path& target) {
  std::string text(4096, '\0');
  const ssize_t n = ::readlink(source.c_str(), text.data(), text.size());
  if (n < 0) fail_errno();
  // readlink writes no terminating zero; its return value is the only length there is.
  text.resize(static_cast<std::size_t>(n));
  struct stat st;
  // symlink does not replace an existing entry, so a file or link at the target is removed first,
  // while a folder is refused.
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail(system_error_text(EISDIR));
    if (::unlink(target.c_str()) != 0) fail_errno();
  }
  if (::symlink(text.c_str(), target.c_str()) != 0) fail_errno();
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) fail(system_error_text(ec.value()));
}

}  // namespace

// Works depth first: a folder is created at the target before its entries are copied into it, and
// each level keeps its source directory open while deeper levels run. lstat makes a link to a
// folder take the link branch, so the recursion does not descend through links.
void copy_recursive(const fs::path& source, const fs::path& target) {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) fail_errno();
  if (S_ISDIR(st.st_mode)) {
    // A link standing where a copied folder goes is not entered: that would write through it.
    struct stat existing;
    if (::lstat(target.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) fail(system_error_text(EEXIST));
    make_dirs(target);
    DirHandle dir(::opendir(source.c_str()));
    if (!dir) fail_errno();
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno) fail_errno();
        break;
      }
      if (is_dot(entry->d_name)) continue;
      copy_recursive(source / entry->d_name, target / entry->d_name);
    }
    return;
  }
  make_dirs(target.parent_path());
  if (S_ISLNK(st.st_mode)) return copy_link(source, target);
  copy_file_bytes(source, target, st.st_mode);
}

void remove_path(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) fail_errno();
  // The type comes from lstat, so a link to a folder goes to unlink below and its target's
  // contents stay.
  if (S_ISDIR(st.st_mode)) return remove_tree(path);
  if (::unlink(path.c_str()) != 0) fail_errno();
}

json list_dir_arm(const ToolContext& context, const json& arguments) {
  fs::path folder;
  const std::string* raw = core::string_member(arguments, "path");
  // A missing or blank path lists the workspace root.
  if (raw && !util::trim(*raw).empty()) {
    folder = resolve_tool_path(context, *raw);
  } else {
    std::error_code ec;
    folder = fs::canonical(context.workspace_root, ec);
    if (ec) folder = context.workspace_root;
  }
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) fail_with_cause(fmt::format("list {}", shown(folder)), errno);
  json entries = json::array();
  for (int left = kListMax; left > 0;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // the end, or a failed read: what was read so far is the answer
    if (is_dot(entry->d_name)) continue;
    --left;
    // A link is reported as "file", even when it leads to a folder.
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not fill in the type, so it is looked up relative to the open
    // directory. If that fails, the entry is listed as "file".
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({{"name", util::valid_utf8(entry->d_name)}, {"type", is_dir ? "dir" : "file"}});
  }
  return json{{"entries", std::move(entries)}, {"ok", true}};
}

json make_dir_arm(const ToolContext& context, const json& arguments) {
  const fs::path path = resolve_tool_path(context, required_string_arg(arguments, "path"));
  try {
    make_dirs(path);
  } catch (const Error& e) {
    std::throw_with_nested(Error(fmt::format("create {}", shown(path))));
  }
  return json{{"created", true}, {"ok", true}, {"path", shown(path)}};
}

json delete_path_arm(const ToolContext& context, const json& arguments) {
  const fs::path path = resolve_entry_path(context, required_string_arg(arguments, "path"));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) fail(fmt::format("path does not exist: {}", shown(path)));
  if (!path.has_relative_path()) fail("refusing to delete a filesystem root");
  // Must come before the removal, after which there is no content left to record.
  if (recordable_file(path, st)) record_prior_state(context, path);
  const bool recursive = true_arg(arguments, "recursive");
  // Built before the system calls, so that formatting cannot disturb errno between a failure and
  // its report.
  const std::string message = fmt::format("delete {}", shown(path));
  if (S_ISDIR(st.st_mode)) {
    if (recursive) {
      try {
        remove_tree(path);
      } catch (const Error&) {
        std::throw_with_nested(Error(message));
      }
    } else if (::rmdir(path.c_str()) != 0) {
      fail_with_cause(message, errno);
    }
  } else if (::unlink(path.c_str()) != 0) {
    fail_with_cause(message, errno);
  }
  return json{{"deleted", true}, {"ok", true}, {"path", shown(path)}};
}

json move_path_arm(const ToolContext& context, const json& arguments) {
  const fs::path from = resolve_entry_path(context, required_string_arg(arguments, "from"));
  const fs::path to = resolve_entry_path(context, required_string_arg(arguments, "to"));
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) fail(fmt::format("source does not exist: {}", shown(from)));
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0) fail(fmt::format("destination already exists: {}", shown(to)));
  // Refuses, for example, moving "a" to "a/b".
  if (S_ISDIR(st.st_mode) && path_within(to, from))
    fail(fmt::format("cannot move a folder into itself: {} to {}", shown(from), shown(to)));
  const fs::path parent = to.parent_path();
  try {
    make_dirs(parent);
  } catch (const Error&) {
    std::throw_with_nested(Error(fmt::format("create {}", shown(parent))));
  }
  if (recordable_file(from, st)) {
    record_prior_state(context, from);
    // The destination too (it does not exist yet), so that undoing the run removes the moved copy.
    record_prior_state(context, to);
  }
  // The kernel checks and renames in one step, so an entry created at the destination since the
  // lstat above gives an error instead of being overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return json{{"from", shown(from)}, {"ok", true}, {"to", shown(to)}};
  int err = errno;
  if (err == EINVAL) {
    // A file system without no-replace renames: check again, then rename.
    if (::lstat(to.c_str(), &existing) == 0) fail(fmt::format("destination already exists: {}", shown(to)));
    err = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  // A rename cannot cross file systems. The source is removed only after the whole copy succeeded;
  // if copying throws, the source is still complete.
  if (err == EXDEV) {
    copy_recursive(from, to);
    remove_path(from);
  } else if (err != 0) {
    fail(system_error_text(err));
  }
  return json{{"from", shown(from)}, {"ok", true}, {"to", shown(to)}};
}

json copy_path_arm(const ToolContext& context, const json& arguments) {
  const fs::path from = resolve_entry_path(context, required_string_arg(arguments, "from"));
  const fs::path to = resolve_entry_path(context, required_string_arg(arguments, "to"));
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) fail(fmt::format("source does not exist: {}", shown(from)));
  if (S_ISDIR(st.st_mode) && path_within(to, from))
    fail(fmt::format("cannot copy a folder into itself: {} to {}", shown(from), shown(to)));
  struct stat target;
  // Opening the target truncates it, which would empty the source before it is read. Comparing
  // device and inode also catches hard links, and links at the destination that lead to the
  // source.
  if (S_ISREG(st.st_mode) && ::stat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev &&
      target.st_ino == st.st_ino)
    fail(fmt::format("cannot copy a file onto itself: {}", shown(from)));
  try {
    copy_recursive(from, to);
  } catch (const Error&) {
    std::throw_with_nested(Error(fmt::format("copy {} to {}", shown(from), shown(to))));
  }
  return json{{"from", shown(from)}, {"ok", true}, {"to", shown(to)}};
}

}  // namespace tessa::tools
