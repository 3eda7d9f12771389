/*
 * Adapts the page's JSON arguments to the modules that do the work. Each handler decodes its
 * arguments, makes its call and answers with JSON, null where there is nothing to report. A
 * handler fails by throwing, and the dispatcher turns the exception's text into the error reply.
 * Settings, runtime keys and running sessions are reached through the shared `ctx.state`.
 */
#include "app/commands.h"

#include <fmt/format.h>

#include "app/open_external.h"
#include "app/startup_log.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "llm/api_keys.h"
#include "util/text.h"

namespace tessa::app {
namespace {

using core::Args;
using core::CommandContext;
using core::Runs;

// A settings text as sent, refused when it is longer than a field holds.
std::optional<std::string> bounded(const Args& a, const char* key, std::optional<std::string> text) {
  // Counts bytes before any trimming, so surrounding blanks use up the limit too. A text of
  // exactly the limit passes, and an absent one stays absent. The DecodeError is built only for
  // its text, to which `wrap` adds the key and command.
  if (text && text->size() > config::kSettingsTextLimit)
    throw a.wrap(key, core::invalid_length(text->size(),
                                           fmt::format("a string of at most {} bytes", config::kSettingsTextLimit))
                          .what());
  return text;
}

// save_settings: the arguments applied to a copy of the stored record, in their decoding order.
void apply_saved_settings(const Args& a, core::Settings& s) {
  // Dereferencing is sound here: `text` yields a string, and `bounded` either returns it or
  // throws.
  s.provider = util::trim(*bounded(a, "provider", a.text("provider")));
  s.model = util::trim(*bounded(a, "model", a.text("model")));
  auto base_url = bounded(a, "baseUrl", a.opt_text("baseUrl"));
  if (base_url) base_url = util::trim(*base_url);
  // Unlike the optional fields below, an absent or blank address clears the stored one, so a
  // caller must send `baseUrl` with each save to keep it.
  s.baseUrl = (base_url && !base_url->empty()) ? base_url : std::nullopt;
  s.maxIterations = a.u32("maxIterations");
  // From here on an absent field keeps its stored value, while a present one replaces it, even
  // when empty.
  if (auto theme = bounded(a, "theme", a.opt_text("theme"))) s.theme = *theme;
  if (auto permission = bounded(a, "permission", a.opt_text("permission"))) s.permission = *permission;
  if (auto dir = bounded(a, "workspaceDir", a.opt_text("workspaceDir"))) s.workspaceDir = *dir;
  if (auto mode = bounded(a, "agentMode", a.opt_text("agentMode"))) s.agentMode = *mode;
  if (auto effort = bounded(a, "reasoningEffort", a.opt_text("reasoningEffort"))) s.reasoningEffort = *effort;
}

ordered_json get_settings(const Args&, const CommandContext& ctx) {
  return core::settings_to_json(ctx.state->settings());
}

// Arguments are decoded before the write, so a bad one changes nothing.
ordered_json save_settings(const Args& a, const CommandContext& ctx) {
  // Normalizing comes last, inside the same update, so it sees the new values together with the
  // kept ones.
  return core::settings_to_json(config::update_settings(*ctx.state, [&](core::Settings& s) {
    apply_saved_settings(a, s);
    s = config::normalize_settings(std::move(s));
  }));
}

ordered_json save_api_key_cmd(const Args& a, const CommandContext&) {
  // Every key command trims the provider name, so a key saved under " x " is looked up and cleared
  // as "x".
  const auto provider = util::trim(a.text("provider"));
  const auto key = util::trim(a.text("key"));
  llm::save_api_key(provider, key);
  return nullptr;
}

ordered_json clear_api_key_cmd(const Args& a, const CommandContext&) {
  llm::clear_api_key(util::trim(a.text("provider")));
  return nullptr;
}

ordered_json get_api_key_status(const Args& a, const CommandContext& ctx) {
  return llm::api_key_status(*ctx.state, util::trim(a.text("provider")));
}

ordered_json set_runtime_key(const Args& a, const CommandContext& ctx) {
  const auto provider = util::trim(a.text("provider"));
  auto key = a.opt_text("key");
  if (key) key = util::trim(*key);
  // A missing key and a blank one both reach the state as none, not as an empty string.
  ctx.state->set_runtime_key(provider, (key && !key->empty()) ? key : std::nullopt);
  return nullptr;
}

ordered_json stop_agent(const Args& a, const CommandContext& ctx) {
  // Only a key of the registered runs: any text is looked up as it came.
  const auto session = util::trim(a.opt_free_text("sessionId").value_or(""));
  // A missing or blank session id means every run, so a caller that wants to stop one run must
  // send its id.
  if (session.empty())
    ctx.state->cancel_all();
  else
    ctx.state->cancel_session(session);
  return nullptr;
}

ordered_json open_external_cmd(const Args& a, const CommandContext&) {
  // The link callback in run.cpp invokes this command as well, with a body holding only `url`; a
  // refused address comes back to it as the error reply.
  open_external(a.text("url"));
  return nullptr;
}

ordered_json debug_log(const Args& a, const CommandContext&) {
  debug_line(a.free_text("message"));
  return nullptr;
}

}  // namespace

void register_app_commands(core::CommandRegistry& registry) {
  // Sync puts these on the single command thread, so a get_settings queued after a save_settings
  // runs after it, and a slow handler delays the ones behind it.
  registry.add("get_settings", Runs::Sync, get_settings);
  registry.add("save_settings", Runs::Sync, save_settings);
  registry.add("save_api_key", Runs::Sync, save_api_key_cmd);
  registry.add("get_api_key_status", Runs::Sync, get_api_key_status);
  registry.add("clear_api_key", Runs::Sync, clear_api_key_cmd);
  registry.add("set_runtime_key", Runs::Sync, set_runtime_key);
  registry.add("stop_agent", Runs::Sync, stop_agent);
  registry.add("open_external", Runs::Sync, open_external_cmd);
  registry.add("debug_log", Runs::Sync, debug_log);
}

}  // namespace tessa::app
