/*
 * Gives the file tools their path resolution, folder creation, checkpointing, whole-file writing
 * and error reporting. Paths are resolved against the workspace first, and the other helpers work
 * on the result. Failures are thrown as errors, and fail_with_cause nests the underlying reason
 * behind the message.
 */
#include "tools/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include <fmt/format.h>

#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"
#include "workspace/checkpoints.h"
#include "workspace/paths.h"

namespace fs = std::filesystem;

namespace tessa::tools {

void fail_with_cause(const std::string& message, int err) { fail_with_cause(message, system_error_text(err)); }

void fail_with_cause(const std::string& message, const std::string& cause) {
  try {
    // The cause is thrown and caught at once because throw_with_nested attaches the exception
    // currently being handled.
    throw Error(cause);
  } catch (...) {
    std::throw_with_nested(Error(message));
  }
}

void make_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  // Each folder is made from the deepest one down: a parent is made only when the folder's own
  // creation says it is missing, so the error is the one for the folder asked for.
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  int err = errno;
  // For a/b/c where only a exists, creating c reports ENOENT, the recursive call creates a/b, and
  // c is then tried again.
  if (err == ENOENT) {
    const fs::path parent = dir.parent_path();
    // The root or a bare relative name has no further parent to create, so the recursion stops
    // here.
    if (parent.empty() || parent == dir) fail(system_error_text(err));
    make_dirs(parent);
    if (::mkdir(dir.c_str(), 0777) == 0) return;
    err = errno;
  }
  struct stat st;
  // Whatever mkdir reported, a folder now at this path counts as success, including one another
  // process has just made.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  fail(system_error_text(err));
}

fs::path resolve_tool_path(const ToolContext& context, std::string_view raw) {
  return workspace::check_workspace_path(context.workspace_root, raw, context.full_access);
}

fs::path resolve_entry_path(const ToolContext& context, std::string_view raw) {
  const std::string trimmed = util::trim(raw);
  // A trailing slash asks for the folder behind a link, so the link is followed.
  if (trimmed.empty() || trimmed.back() == '/') return resolve_tool_path(context, raw);
  const fs::path expanded(workspace::expand_home(trimmed));
  const fs::path candidate =
      (expanded.is_absolute() ? expanded : context.workspace_root / expanded).lexically_normal();
  const fs::path name = candidate.filename();
  if (name.empty() || name == "." || name == ".." || !candidate.has_relative_path())
    return resolve_tool_path(context, raw);
  struct stat st;
  // With a trailing "/" the folder's text is not trimmed again: a name may end in a blank.
  const fs::path parent = resolve_tool_path(context, (candidate.parent_path() / "").string());
  const fs::path entry = parent / name;
  // lstat looks at the entry itself. Anything but a link, including a missing entry, takes the
  // normal resolution.
  if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return entry;
  return resolve_tool_path(context, raw);
}

std::string shown(const fs::path& path) { return workspace::display_path(path); }

void record_prior_state(const ToolContext& context, const fs::path& path) {
  workspace::write_checkpoint(context.checkpoints_folder, context.session_id, path);
}

void write_whole_file(const fs::path& path, std::string_view bytes) {
  // Built before the system calls, so that formatting cannot change errno before it is read.
  const std::string message = fmt::format("write {}", shown(path));
  util::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd || !util::write_all(fd.get(), bytes)) fail_with_cause(message, errno);
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (const int err = fd.close()) fail_with_cause(message, err);
}

bool path_within(const fs::path& path, const fs::path& root) {
  return workspace::is_within(path.lexically_normal(), root.lexically_normal());
}

}  // namespace tessa::tools
