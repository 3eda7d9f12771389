#include "pi/commands.h"

#include <memory>
#include <mutex>
#include <set>

#include "pi/catalog.h"
#include "pi/dialogs.h"
#include "pi/packages.h"
#include "platform/shell.h"
#include "workspace/paths.h"

namespace tessa::pi {
namespace {

// The cancel flags of the engine commands the page has running; pi_cancel sets them all.
class PageEngineWork {
 public:
  // A fresh flag, listed until the returned guard goes.
  struct Listed {
    PageEngineWork& work;
    core::CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
    explicit Listed(PageEngineWork& w) : work(w) {
      std::lock_guard lock(work.mutex_);
      work.flags_.insert(flag);
    }
    ~Listed() {
      std::lock_guard lock(work.mutex_);
      work.flags_.erase(flag);
    }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;
  };

  void cancel_all() {
    std::lock_guard lock(mutex_);
    for (const auto& flag : flags_) flag->store(true);
  }

 private:
  std::mutex mutex_;
  std::set<core::CancelFlag> flags_;
};

PackageRuns stoppable(const PageEngineWork::Listed& listed) {
  PackageRuns runs;
  runs.cancel = listed.flag;
  return runs;
}

}  // namespace

void register_pi_commands(core::CommandRegistry& registry) {
  using core::Args;
  using core::CommandContext;
  using core::Runs;
  auto work = std::make_shared<PageEngineWork>();
  registry.add("pi_status", Runs::Async, [work](const Args&, const CommandContext& ctx) {
    const auto folder = workspace::project_or_default_dir(*ctx.state);
    const PageEngineWork::Listed listed(*work);
    return status_to_page_json(ctx.executor->blocking([&] { return engine_status(folder, stoppable(listed)); }));
  });
  registry.add("pi_catalog", Runs::Sync,
                 [](const Args&, const CommandContext&) { return ordered_json(catalog_json()); });
  registry.add("pi_install_package", Runs::Async, [work](const Args& args, const CommandContext& ctx) {
    const std::string source = args.text("source");
    const auto folder = workspace::project_or_default_dir(*ctx.state);
    const PageEngineWork::Listed listed(*work);
    return ordered_json(
        ctx.executor->blocking([&] { return install_engine_package(source, folder, stoppable(listed)); }));
  });
  registry.add("pi_remove_package", Runs::Async, [work](const Args& args, const CommandContext& ctx) {
    const std::string source = args.text("source");
    const auto folder = workspace::project_or_default_dir(*ctx.state);
    const PageEngineWork::Listed listed(*work);
    return ordered_json(
        ctx.executor->blocking([&] { return remove_engine_package(source, folder, stoppable(listed)); }));
  });
  // Each source's result also goes to the page as the event "pi-install-progress" as soon as it is
  // known: the result with "done" (its place, from 1) and "total".
  registry.add("pi_install_many", Runs::Async, [work](const Args& args, const CommandContext& ctx) {
    const std::vector<std::string> sources = args.texts("sources");
    const auto folder = workspace::project_or_default_dir(*ctx.state);
    const PageEngineWork::Listed listed(*work);
    platform::Shell* shell = ctx.shell;
    const InstallProgress progress = [shell](const json& result, std::size_t done, std::size_t total) {
      if (!shell) return;
      json payload = result;
      payload["done"] = done;
      payload["total"] = total;
      shell->emit("pi-install-progress", ordered_json(payload));
    };
    const json results =
        ctx.executor->blocking([&] { return install_package_list(sources, folder, stoppable(listed), progress); });
    return ordered_json(json{{"results", results}});
  });
  // Stops the engine commands above that are running: each ends as its run's "cancelled" does.
  registry.add("pi_cancel", Runs::Sync, [work](const Args&, const CommandContext&) {
    work->cancel_all();
    return ordered_json(nullptr);
  });
  registry.add("pi_ui_response", Runs::Sync, [](const Args& args, const CommandContext&) {
    // The id is the engine's own, handed back as it came: only a key of the waiting dialogs.
    const std::string id = args.free_text("id");
    const UiDialogAnswer answer = args.record("answer", ui_dialog_answer_from_json);
    deliver_ui_answer(id, answer);
    return ordered_json(nullptr);
  });
}

}  // namespace tessa::pi
