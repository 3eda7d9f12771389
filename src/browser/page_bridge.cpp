#include "browser/page_bridge.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "browser/pane_state.h"
#include "core/json_fields.h"
#include "util/error.h"

namespace tessa::browser {
namespace {

// One request's reply channel: carries at most one answer.
struct ReplyChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<json> answer;
  bool closed = false;

  void send(json value) {
    {
      std::lock_guard lock(mutex);
      if (answer || closed) return;
      answer = std::move(value);
    }
    cv.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    cv.notify_all();
  }
};

// The sending end: dropping it without an answer closes the channel.
struct Sender {
  std::shared_ptr<ReplyChannel> channel;
  Sender(std::shared_ptr<ReplyChannel> c) : channel(std::move(c)) {}
  Sender(Sender&&) = default;
  Sender& operator=(Sender&& other) {
    if (channel && channel != other.channel) channel->close();
    channel = std::move(other.channel);
    return *this;
  }
  ~Sender() {
    if (channel) channel->close();
  }
};

struct PendingBrowserRequests {
  std::mutex mutex;
  std::map<std::string, Sender> senders;
};

PendingBrowserRequests& pending() {
  static auto* table = new PendingBrowserRequests();  // lives until the process ends
  return *table;
}

// Removes the entry for `id`; the caller holds the table's lock.
std::optional<Sender> forget_browser_request(PendingBrowserRequests& table, const std::string& id) {
  auto it = table.senders.find(id);
  if (it == table.senders.end()) return std::nullopt;
  Sender sender = std::move(it->second);
  table.senders.erase(it);
  return sender;
}

void forget(const std::string& id) {
  std::optional<Sender> dropped;
  {
    std::lock_guard lock(pending().mutex);
    dropped = forget_browser_request(pending(), id);
    if (dropped) dropped->channel.reset();  // the waiter owns the channel; nothing to close
  }
}

}  // namespace

json browser_request(platform::Shell& shell, const std::string& action, json args, const core::CancelFlag& cancel,
                     std::uint64_t limit_seconds) {
  const std::uint64_t number = pane_state().next_request_id.fetch_add(1);
  const std::string id = fmt::format("browser-{}", number);
  auto channel = std::make_shared<ReplyChannel>();
  {
    std::lock_guard lock(pending().mutex);
    auto [it, inserted] = pending().senders.try_emplace(id, channel);
    if (!inserted) it->second = Sender(channel);
  }
  ordered_json payload;  // keys in sorted order
  payload["action"] = action;
  payload["args"] = ordered_json(std::move(args));
  payload["id"] = id;
  try {
    shell.emit("browser-request", payload);
  } catch (const std::exception& e) {
    forget(id);
    fail(fmt::format("could not reach the browser window: {}", e.what()));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  std::unique_lock lock(channel->mutex);
  while (true) {
    if (cancel && cancel->load()) {
      lock.unlock();
      forget(id);
      fail("cancelled");
    }
    channel->cv.wait_for(lock, kBrowserRequestStep, [&] { return channel->answer || channel->closed; });
    if (channel->answer) return std::move(*channel->answer);
    if (channel->closed) {
      lock.unlock();
      forget(id);
      fail("the browser window did not answer");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      lock.unlock();
      forget(id);
      fail(fmt::format("the browser window did not answer within {}s", limit_seconds));
    }
  }
}

json parse_browser_answer(const json& answer) {
  const json* ok = core::member(answer, "ok");
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
    const json* result = core::member(answer, "result");
    return result ? *result : json(nullptr);
  }
  if (const std::string* error = core::string_member(answer, "error")) fail(*error);
  fail("the browser action failed");
}

void deliver_browser_answer(const std::string& id, bool ok, const json& result, const json& error) {
  json answer = json::object();
  answer["ok"] = ok;
  if (ok) {
    answer["result"] = result;
  } else {
    answer["error"] = error.is_string() ? error : json("the browser action failed");
  }
  std::lock_guard lock(pending().mutex);
  if (auto sender = forget_browser_request(pending(), id)) {
    sender->channel->send(std::move(answer));
  }
}

std::size_t pending_browser_requests() {
  std::lock_guard lock(pending().mutex);
  return pending().senders.size();
}

void register_browser_result_command(core::CommandRegistry& registry) {
  registry.add("browser_result", core::Runs::Sync, [](const core::Args& args, const core::CommandContext&) {
    const std::string id = args.text("id");
    const bool ok = args.boolean("ok");
    const json result = args.opt_value("result").value_or(json(nullptr));
    std::optional<std::string> error = args.opt_free_text("error");
    deliver_browser_answer(id, ok, result, error ? json(*error) : json(nullptr));
    return ordered_json(nullptr);
  });
}

}  // namespace tessa::browser
