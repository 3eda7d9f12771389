/*
 * Connects the agent's engine tools to the functions that run, list and install. Each arm takes
 * the tool context and JSON arguments and answers with JSON. An install first passes a gate: a
 * source outside the catalog needs the user's consent, and a refusal throws before the installer
 * is called.
 */
#include "pi/tool_arms.h"

#include <fmt/format.h>

#include <atomic>

#include "pi/catalog.h"
#include "pi/dialogs.h"
#include "pi/packages.h"
#include "pi/rpc_run.h"
#include "tools/dispatcher.h"
#include "util/error.h"

namespace tessa::pi {
namespace {

bool user_allows_install(const tools::ToolContext& context, const std::string& source) {
  // Shared by all calls and atomic, so runs on different threads still get different ids:
  // "tessa-install-1", then "tessa-install-2".
  static std::atomic<std::uint64_t> counter{0};
  EngineUiRequest request;
  request.id = fmt::format("tessa-install-{}", ++counter);
  request.method = "confirm";
  request.title = "Install an engine package?";
  request.message = fmt::format(
      "The agent wants to install {}, which is not in the package catalog. A package runs its own code on this "
      "computer.",
      source);
  const UiDialogAnswer answer = ask_user(request, context.shell, context.cancel_flag, std::nullopt);
  // Only an explicit yes allows the install; a cancelled dialog or an answer without a confirmed
  // value counts as no.
  return !answer.cancelled && answer.confirmed.value_or(false);
}

// The package runs of a tool end when its run is stopped.
PackageRuns stopped_by_run(const tools::ToolContext& context) {
  PackageRuns runs;
  runs.cancel = context.cancel_flag;
  return runs;
}

}  // namespace

json pi_install_arm(const tools::ToolContext& context, const json& arguments) {
  const std::string source = tools::required_string_arg(arguments, "source");
  // The catalog check and the question use the normalized form, while the installer and the result
  // get the source as given.
  const std::string normalized = normalize_package_source(source);
  if (!in_catalog(normalized) && !user_allows_install(context, normalized))
    fail(fmt::format("installing {} was not allowed", normalized));
  const std::string output = install_engine_package(source, context.workspace_root, stopped_by_run(context));
  return json{{"ok", true}, {"output", output}, {"source", source}};
}

void add_engine_tool_arms(tools::ExternalArms& arms) {
  // A lambda supplies the default limits, since a function pointer does not carry default
  // arguments; pi_install_arm already has the arm's signature and is assigned directly.
  arms["pi_run"] = [](const tools::ToolContext& context, const json& arguments) {
    return run_engine_rpc(context, arguments);
  };
  arms["pi_list"] = [](const tools::ToolContext& context, const json&) {
    return status_to_tool_json(engine_status(context.workspace_root, stopped_by_run(context)));
  };
  arms["pi_install"] = pi_install_arm;
}

}  // namespace tessa::pi
