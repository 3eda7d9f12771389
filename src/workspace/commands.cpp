/*
 * Connects the page's named commands to the workspace functions. Each handler reads its arguments
 * by key, calls a workspace function, and returns the result as JSON, with null where there is
 * nothing to return. Handlers reach the application state through the context of the call, so they
 * hold no state of their own. The commands that open a dialog or use the clipboard are registered
 * as Async; they work out their paths first, then hand the desktop call to the executor's blocking
 * helper.
 */
#include "workspace/commands.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/dialogs.h"
#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/error.h"
#include "util/text.h"
#include "workspace/attachments.h"
#include "workspace/folder_browser.h"
#include "workspace/paths.h"
#include "workspace/preview.h"
#include "workspace/projects.h"
#include "workspace/tree.h"

namespace tessa::workspace {
namespace fs = std::filesystem;

namespace {

using core::Args;
using core::CommandContext;
using core::Runs;

// 64 MiB, or 67108864 bytes; a file of exactly this size still passes. Base64 turns that into
// 89478488 characters, all held in memory along with the bytes.
constexpr std::uint64_t kImageReadLimit = 64ull * 1048576;

// Starts from an explicit array so that an empty list becomes [] and not null.
ordered_json attachments_json(const std::vector<Attachment>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& a : list) out.push_back(attachment_to_json(a));
  return out;
}

// Judges by the extension alone and never opens the file. The comparisons expect lower case
// without a dot; an unlisted extension gets the generic binary type.
std::string image_media_type(const fs::path& path) {
  const std::string ext = file_extension_lower(path);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

// Refuses an image too large to hold in memory; the stat's failure is the system text.
void check_image_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail(last_system_error());
  // Only a regular file's st_size tells how much there is to read, so other kinds are not measured
  // here.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kImageReadLimit)
    fail(fmt::format("image too large: {} bytes", st.st_size));
}

// Hands out shared ownership, so the dialogs object lives as long as a caller's copy, even if
// another is installed meanwhile.
std::shared_ptr<platform::Dialogs> dialogs() {
  auto d = platform::installed_dialogs();
  if (!d) fail("file dialogs are not available");
  return d;
}

// Resolves the path before touching the file, then tests the size before reading. The limit goes
// to read_file as well, because the file can change after the size test.
std::string read_image_data_url(const core::AppState& state, const std::string& path) {
  const fs::path file = resolve_in_project(state, path);
  const std::string mime = image_media_type(file);
  check_image_size(file);
  return fmt::format("data:{};base64,{}", mime, util::base64_encode(util::read_file(file, kImageReadLimit)));
}

}  // namespace

void register_workspace_commands(core::CommandRegistry& registry) {
  registry.add("create_project", Runs::Sync, [](const Args& a, const CommandContext& c) {
    // Read into a local first because C++ leaves the evaluation order of call arguments open; this
    // way parent is always read before name.
    const std::string parent = a.text("parent");
    return ordered_json(create_project(*c.state, parent, a.text("name")));
  });
  registry.add("open_project", Runs::Sync, [](const Args& a, const CommandContext& c) {
    return ordered_json(open_project(*c.state, a.text("path")));
  });
  registry.add("current_project", Runs::Sync, [](const Args&, const CommandContext& c) {
    auto project = current_project(*c.state);
    return project ? ordered_json(*project) : ordered_json(nullptr);
  });
  registry.add("workspace_tree", Runs::Sync,
               [](const Args&, const CommandContext& c) { return tree_node_to_json(workspace_tree(*c.state)); });
  registry.add("read_file_preview", Runs::Sync, [](const Args& a, const CommandContext& c) {
    return ordered_json(read_file_preview(*c.state, a.text("path")));
  });
  registry.add("browse_dirs", Runs::Sync, [](const Args& a, const CommandContext& c) {
    return dir_listing_to_json(browse_dirs(*c.state, a.opt_text("path")));
  });
  registry.add("create_folder", Runs::Sync, [](const Args& a, const CommandContext&) {
    const std::string parent = a.text("parent");
    return ordered_json(create_folder(parent, a.text("name")));
  });
  registry.add("attach_files", Runs::Sync, [](const Args& a, const CommandContext& c) {
    return attachments_json(attach_files(*c.state, a.texts("paths")));
  });
  registry.add("save_attachment", Runs::Sync, [](const Args& a, const CommandContext& c) {
    const std::string name = a.text("name");
    return attachment_to_json(save_attachment(*c.state, name, a.text("dataBase64")));
  });
  registry.add("read_image_data_url", Runs::Sync, [](const Args& a, const CommandContext& c) {
    return ordered_json(read_image_data_url(*c.state, a.text("path")));
  });

  registry.add("pick_files", Runs::Async, [](const Args&, const CommandContext& c) {
    // Settled before the dialog opens, so the files go to the project that was open when the
    // command began, even if another is opened while the user chooses.
    const fs::path dir = attachments_dir(*c.state);
    auto d = dialogs();
    platform::Shell& shell = *c.shell;
    const auto chosen = c.executor->blocking([d, &shell] { return d->pick_files(shell); });
    std::vector<std::string> paths;
    // Trims each chosen line and drops blank ones, so a stray empty line does not become a path.
    for (const auto& line : chosen)
      if (auto path = util::trim(line); !path.empty()) paths.push_back(std::move(path));
    return attachments_json(attach_each(dir, paths));
  });
  registry.add("save_image_as", Runs::Async, [](const Args& a, const CommandContext& c) {
    const std::string source_text = a.text("source");
    const auto suggested = a.opt_text("suggestedName");
    const fs::path source = resolve_in_project(*c.state, source_text);
    std::string offered = suggested ? util::trim(*suggested) : std::string();
    // A missing or blank suggestion falls back to the source's own name; the fixed name serves a
    // path without a last component, such as "/".
    if (offered.empty()) offered = source.has_filename() ? source.filename().string() : "screenshot.png";
    check_image_size(source);
    auto d = dialogs();
    platform::Shell& shell = *c.shell;
    const auto saved = c.executor->blocking(
        [d, &shell, source, offered] { return d->save_image_as(shell, source, offered, source.parent_path()); });
    // Null tells the page that no file was saved.
    return saved ? ordered_json(*saved) : ordered_json(nullptr);
  });
  registry.add("copy_image_to_clipboard", Runs::Async, [](const Args& a, const CommandContext& c) {
    const fs::path image = resolve_in_project(*c.state, a.text("path"));
    check_image_size(image);
    auto d = dialogs();
    platform::Shell& shell = *c.shell;
    c.executor->blocking([d, &shell, image] { d->copy_image_to_clipboard(shell, image); });
    return ordered_json(nullptr);
  });
}

}  // namespace tessa::workspace
