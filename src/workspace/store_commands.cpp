#include "workspace/store_commands.h"

#include <fmt/format.h>

#include "platform/known_folders.h"
#include "util/error.h"
#include "workspace/checkpoints.h"
#include "workspace/preview_server.h"
#include "workspace/thread_store.h"

namespace tessa::workspace {
namespace {

using core::Args;
using core::CommandContext;
using core::Runs;

// Ids are checked before the threads folder is looked up, so a bad id fails even without one.
// Ids and project texts are checked or mapped character by character, so they are read as they came.
std::string checked_id(const Args& a) {
  auto id = a.free_text("id");
  check_thread_id(id);
  return id;
}

ordered_json list_threads_cmd(const Args& a, const CommandContext&) {
  const auto project = a.opt_free_text("project");
  ordered_json out = ordered_json::array();
  for (const auto& summary : list_threads(threads_dir(), project)) out.push_back(summary_to_json(summary));
  return out;
}

ordered_json load_thread_cmd(const Args& a, const CommandContext&) {
  const auto project = a.opt_free_text("project");
  const auto id = checked_id(a);
  return load_thread(threads_dir(), project, id);
}

ordered_json save_thread_cmd(const Args& a, const CommandContext&) {
  const auto project = a.opt_free_text("project");
  const json thread = a.value("thread");
  saved_thread_id(thread);
  save_thread(threads_dir(), project, thread);
  return nullptr;
}

// A deleted chat's checkpoint goes with it; while a run of the chat is still ending, once it has ended.
void delete_chat_checkpoint(const CommandContext& ctx, const std::string& id) {
  try {
    delete_run_checkpoint_after_runs(checkpoints_dir(), id, [&] { return ctx.state->find_cancel_flag(id) != nullptr; });
  } catch (const Error&) {
    // the chat is deleted; a checkpoint that cannot go stays behind
  }
}

ordered_json delete_thread_cmd(const Args& a, const CommandContext& ctx) {
  const auto project = a.opt_free_text("project");
  const auto id = checked_id(a);
  delete_thread(threads_dir(), project, id);
  delete_chat_checkpoint(ctx, id);
  return nullptr;
}

ordered_json rename_thread_cmd(const Args& a, const CommandContext&) {
  const auto project = a.opt_free_text("project");
  const auto id = a.free_text("id");
  const auto title = a.free_text("title");
  check_thread_id(id);
  rename_thread(threads_dir(), project, id, title);
  return nullptr;
}

ordered_json delete_all_threads_cmd(const Args& a, const CommandContext& ctx) {
  std::vector<std::string> deleted;
  const auto count = delete_all_threads(threads_dir(), a.opt_free_text("project"), &deleted);
  for (const auto& id : deleted) delete_chat_checkpoint(ctx, id);
  return count;
}

// Answers the count of paths handled. When some files could not be written back, the restore
// still handles the rest and then answers the first failure's text.
ordered_json restore_checkpoint_cmd(const Args& a, const CommandContext&) {
  const auto session_id = a.free_text("sessionId");
  check_session_id(session_id);
  const auto outcome = restore_run_checkpoint(platform::app_data_dir() / "checkpoints", session_id);
  if (!outcome.failures.empty()) fail(outcome.failures.front().error);
  return outcome.count;
}

ordered_json preview_server_url(const Args&, const CommandContext&) {
  const auto port = preview_port();
  if (port == 0) return nullptr;
  return fmt::format("http://127.0.0.1:{}", port);
}

}  // namespace

void register_store_commands(core::CommandRegistry& registry) {
  registry.add("list_threads", Runs::Sync, list_threads_cmd);
  registry.add("load_thread", Runs::Sync, load_thread_cmd);
  registry.add("save_thread", Runs::Sync, save_thread_cmd);
  registry.add("delete_thread", Runs::Sync, delete_thread_cmd);
  registry.add("rename_thread", Runs::Sync, rename_thread_cmd);
  registry.add("delete_all_threads", Runs::Sync, delete_all_threads_cmd);
  registry.add("restore_checkpoint", Runs::Sync, restore_checkpoint_cmd);
  registry.add("preview_server_url", Runs::Sync, preview_server_url);
}

}  // namespace tessa::workspace
