/*
 * Turns one run request into a loop context and a conversation, passes both to run_steps and
 * returns the summary it gives. The settings are copied once at the top, so the provider, model,
 * limits and access chosen here agree even if they are edited during the run. The context has to
 * be filled before auto_compact, which reads its provider, session id and cancel flag. The tool
 * list is chosen last and depends on whether a workspace root was found.
 */
#include "agent/agent_loop.h"

#include <filesystem>

#include <fmt/format.h>

#include "agent/compaction.h"
#include "agent/events.h"
#include "agent/step_loop.h"
#include "agent/system_prompt.h"
#include "agent/user_message.h"
#include "llm/api_keys.h"
#include "llm/registry.h"
#include "tools/schemas.h"
#include "util/text.h"
#include "workspace/checkpoints.h"
#include "workspace/paths.h"

namespace tessa::agent {
namespace {

// The argument trimmed, or the settings' value when it is absent or blank.
std::string pick(const std::optional<std::string>& given, const std::string& fallback) {
  // " gpt-x " gives "gpt-x" and "   " gives the fallback, which is returned untrimmed.
  if (given) {
    std::string trimmed = util::trim(*given);
    if (!trimmed.empty()) return trimmed;
  }
  return fallback;
}

std::optional<std::filesystem::path> run_workspace(const core::AppState& state, const core::Settings& settings,
                                                   bool full_access) {
  // An open project wins regardless of access. Without one, only full access gets a folder;
  // otherwise the empty result leaves the run without tools.
  if (auto project = state.current_project_path()) return project;
  if (!full_access) return std::nullopt;
  auto folder = workspace::default_projects_dir(settings);
  // The error_code overload keeps a failed creation from throwing, so the path is returned whether
  // or not the folder exists.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

}  // namespace

std::string agent_loop(const RunEnvironment& env, const RunAgentArgs& args, AgentMode mode,
                       const core::CancelFlag& cancel_flag) {
  const core::Settings settings = env.state->settings();

  llm::ProviderConfig config;
  config.provider = pick(args.provider, settings.provider);
  config.model = pick(args.model, settings.model);
  // The configured address belongs to the configured provider. A request naming another provider
  // keeps the default base_url, or its calls would go to the wrong endpoint.
  if (config.provider == settings.provider) config.base_url = settings.baseUrl;
  config.api_key = llm::resolve_api_key(*env.state, config.provider);
  config.reasoning_effort =
      mode == AgentMode::focused_edit || mode == AgentMode::fast ? "low" : settings.reasoningEffort;
  config.max_iterations = settings.maxIterations;
  // A key made only of spaces counts as missing, and this check comes before any provider is
  // built.
  if (!config.api_key || util::trim(*config.api_key).empty())
    fail(fmt::format("no API key available for provider '{}' yet. Sign in, or contact support.", config.provider));

  const bool full_access = workspace::full_access(settings);
  const auto root = run_workspace(*env.state, settings, full_access);
  // Shared ownership lets a call still in progress keep the provider alive, as the lambda in
  // auto_compact does.
  auto run_provider = std::make_shared<RunProvider>(config, llm::make_provider(config));

  LoopContext ctx;
  ctx.shell = env.shell;
  ctx.state = env.state;
  ctx.executor = env.executor;
  ctx.run_provider = run_provider;
  ctx.cancel_flag = cancel_flag;
  ctx.session_id = args.sessionId;
  ctx.model = config.model;
  ctx.step_limit = settings.maxIterations;
  ctx.depth = 0;
  ctx.mode = mode;
  if (root) {
    tools::ToolContext tc;
    tc.shell = env.shell;
    tc.state = env.state;
    tc.workspace_root = *root;
    tc.checkpoints_folder = workspace::checkpoints_dir();
    tc.session_id = args.sessionId;
    tc.cancel_flag = cancel_flag;
    tc.console_line_sink = console_line_sink(env.shell, args.sessionId);
    tc.full_access = full_access;
    tc.external_arms = env.external_arms;
    ctx.tool_context = std::move(tc);
  }

  std::vector<llm::ChatMessage> history = args.history;
  // The size check is also a precondition: auto_compact subtracts its tail length from the
  // unsigned size.
  if (args.compact && history.size() >= kCompactMinMessages) history = auto_compact(ctx, std::move(history));

  std::vector<llm::ChatMessage> conversation;
  // Two extra slots hold the system prompt in front and the new user message at the end.
  conversation.reserve(history.size() + 2);
  llm::ChatMessage system;
  system.role = "system";
  system.content = build_system_prompt(root.has_value(), full_access, mode);
  conversation.push_back(std::move(system));
  for (auto& m : history) conversation.push_back(std::move(m));
  conversation.push_back(build_user_message(args.prompt, args.attachments));

  if (root) {
    ctx.tool_list = tools::tool_definitions();
    if (is_read_only(mode)) ctx.tool_list = tools::read_only_tool_definitions(ctx.tool_list, true);
  } else {
    // With no root there is no tool context either, so the model is offered no tools.
    ctx.tool_list = json(nullptr);
  }
  return run_steps(ctx, std::move(conversation)).summary;
}

}  // namespace tessa::agent
