/*
 * Connects the page's commands to the engine functions. The status, install and remove handlers
 * take what they need from the arguments and state, then run the slow work through the executor's
 * blocking call and return its result as JSON. The catalog and dialog answers need no such work
 * and run as Sync commands. An answer goes through deliver_ui_answer to the ask_user call that
 * waits for the same id.
 */
#include "pi/commands.h"

#include "pi/catalog.h"
#include "pi/dialogs.h"
#include "pi/packages.h"
#include "platform/shell.h"
#include "workspace/paths.h"

namespace tessa::pi {

void register_pi_commands(core::CommandRegistry& registry) {
  using core::Args;
  using core::CommandContext;
  using core::Runs;
  registry.add("pi_status", Runs::Async, [](const Args&, const CommandContext& ctx) {
    // The folder is settled before the blocking work starts, so that work uses one fixed path and
    // does not touch the state. The same holds for the package commands below.
    const auto folder = workspace::project_or_default_dir(*ctx.state);
    return status_to_page_json(ctx.executor->blocking([&] { return engine_status(folder, PackageRuns{}); }));
  });
  registry.add("pi_catalog", Runs::Sync,
                 [](const Args&, const CommandContext&) { return ordered_json(catalog_json()); });
  registry.add("pi_install_package", Runs::Async, [](const Args& args, const CommandContext& ctx) {
    const std::string source = args.text("source");
    const auto folder = workspace::project_or_default_dir(*ctx.state);
    return ordered_json(
        ctx.executor->blocking([&] { return install_engine_package(source, folder, PackageRuns{}); }));
  });
  registry.add("pi_remove_package", Runs::Async, [](const Args& args, const CommandContext& ctx) {
    const std::string source = args.text("source");
    const auto folder = workspace::project_or_default_dir(*ctx.state);
    return ordered_json(
        ctx.executor->blocking([&] { return remove_engine_package(source, folder, PackageRuns{}); }));
  });
  // Each source's result also goes to the page as the event "pi-install-progress" as soon as it is
  // known: the result with "done" (its place, from 1) and "total".
  registry.add("pi_install_many", Runs::Async, [](const Args& args, const CommandContext& ctx) {
    const std::vector<std::string> sources = args.texts("sources");
    const auto folder = workspace::project_or_default_dir(*ctx.state);
    platform::Shell* shell = ctx.shell;
    // For the second of three sources the page gets that result with "done" 2 and "total" 3.
    // Without a shell the progress is dropped, but the command still returns all results.
    const InstallProgress progress = [shell](const json& result, std::size_t done, std::size_t total) {
      if (!shell) return;
      // A copy, so the two added members stay out of the results returned at the end.
      json payload = result;
      payload["done"] = done;
      payload["total"] = total;
      shell->emit("pi-install-progress", ordered_json(payload));
    };
    const json results =
        ctx.executor->blocking([&] { return install_package_list(sources, folder, PackageRuns{}, progress); });
    return ordered_json(json{{"results", results}});
  });
  registry.add("pi_ui_response", Runs::Sync, [](const Args& args, const CommandContext&) {
    // The id is the engine's own, handed back as it came: only a key of the waiting dialogs.
    const std::string id = args.free_text("id");
    // Parsed before delivery, so an answer that ui_dialog_answer_from_json rejects does not reach
    // the waiting dialog.
    const UiDialogAnswer answer = args.record("answer", ui_dialog_answer_from_json);
    deliver_ui_answer(id, answer);
    // deliver_ui_answer reports nothing back, so null does not tell the page whether a dialog was
    // still waiting.
    return ordered_json(nullptr);
  });
}

}  // namespace tessa::pi
