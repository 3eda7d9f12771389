/*
 * Connects the page's update commands to the updater. A check stores the offer it finds and hands
 * the page an id; the install command takes that id back, looks up the stored offer and reports
 * progress as events on the page's channel. The handlers share the stored offers, a flag that
 * admits one install at a time and a cancel flag that the running download polls.
 */
#include "config/update_commands.h"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/shell.h"
#include "util/error.h"

namespace tessa::config {
namespace {

// The updates that checks found, by the id the page holds them by; the last few only.
class Offers {
 public:
  // Ids count up from 1 and the map is ordered by id, so the first element is the oldest offer:
  // keeping the ninth drops id 1.
  std::uint32_t keep(UpdateOffer offer) {
    std::lock_guard lock(mutex_);
    const auto rid = ++last_;
    offers_.emplace(rid, std::move(offer));
    while (offers_.size() > 8) offers_.erase(offers_.begin());
    return rid;
  }
  // Returns a copy, so an install keeps its offer even if later checks push it out of the map.
  std::optional<UpdateOffer> find(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    const auto it = offers_.find(rid);
    if (it == offers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::uint32_t last_ = 0;
  std::map<std::uint32_t, UpdateOffer> offers_;
};

// Missing notes or date go out as null, so the page always finds the same keys. The package's
// address and signature are not passed on.
ordered_json describe(std::uint32_t rid, const UpdateOffer& offer) {
  ordered_json out = ordered_json::object();
  out["rid"] = rid;
  out["version"] = offer.version;
  out["currentVersion"] = offer.current_version;
  out["body"] = offer.notes ? ordered_json(*offer.notes) : ordered_json(nullptr);
  out["date"] = offer.pub_date ? ordered_json(*offer.pub_date) : ordered_json(nullptr);
  out["target"] = offer.target;
  return out;
}

// Without data the key is left out altogether, as in {"event":"Finished"}.
ordered_json channel_message(const char* event, std::optional<ordered_json> data) {
  ordered_json message = ordered_json::object();
  message["event"] = event;
  if (data) message["data"] = std::move(*data);
  return message;
}

}  // namespace

void register_update_commands(core::CommandRegistry& registry, std::function<UpdaterSettings()> settings) {
  // The handlers outlive this function, so they own the shared state through these pointers.
  auto offers = std::make_shared<Offers>();
  auto installing = std::make_shared<std::atomic<bool>>(false);
  auto cancel = std::make_shared<std::atomic<bool>>(false);  // of the install under way

  registry.add("plugin:updater|check", core::Runs::Async,
                 [offers, settings](const core::Args&, const core::CommandContext& ctx) -> ordered_json {
                   auto offer = ctx.executor->blocking([&] { return check_for_update(settings()); });
                   if (!offer) return nullptr;
                   const auto rid = offers->keep(*offer);
                   return describe(rid, *offer);
                 });

  registry.add(
      "plugin:updater|download_and_install", core::Runs::Async,
      [offers, settings, installing, cancel](const core::Args& args, const core::CommandContext& ctx) -> ordered_json {
        const auto rid = args.u32("rid");
        const auto channel = args.u32("onEvent");
        const auto offer = offers->find(rid);
        if (!offer) fail("the update is no longer available: check again");
        // exchange tests and sets in one step, so two calls cannot both get past it. A refused
        // call leaves before Done exists and thus does not clear the flag of the running install.
        if (installing->exchange(true)) fail("an update is already being installed");
        // Drops a cancel left from earlier, which would end this download at once. It comes after
        // the test above so that a refused call cannot undo a cancel meant for the running
        // install.
        cancel->store(false);
        // Clears the flag on every way out, errors included; otherwise each later install would be
        // refused.
        struct Done {
          std::atomic<bool>& flag;
          ~Done() { flag = false; }
        } done{*installing};

        platform::Shell* shell = ctx.shell;
        // The page chooses the channel number: onEvent 7 gives the event name "channel:7".
        const std::string event = fmt::format("channel:{}", channel);
        DownloadEvents events;
        events.started = [shell, event](std::optional<std::uint64_t> length) {
          ordered_json data = ordered_json::object();
          data["contentLength"] = length ? ordered_json(*length) : ordered_json(nullptr);
          shell->emit(event, channel_message("Started", std::move(data)));
        };
        events.progress = [shell, event](std::uint64_t chunk) {
          ordered_json data = ordered_json::object();
          data["chunkLength"] = chunk;
          shell->emit(event, channel_message("Progress", std::move(data)));
        };
        events.finished = [shell, event] { shell->emit(event, channel_message("Finished", std::nullopt)); };
        ctx.executor->blocking([&] { download_and_install(settings(), *offer, events, cancel.get()); });
        return nullptr;
      });

  // Ends the download under way, which then fails with "the update download was cancelled". Once the
  // package has arrived the install goes on to its end.
  registry.add("plugin:updater|cancel", core::Runs::Sync,
               [cancel](const core::Args&, const core::CommandContext&) -> ordered_json {
                 cancel->store(true);
                 return nullptr;
               });
}

}  // namespace tessa::config
