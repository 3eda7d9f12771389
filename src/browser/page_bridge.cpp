/*
 * Turns an asynchronous event to the page into a blocking call. The requesting thread registers an
 * id in a shared table, emits the event and waits in short steps; the command handler, entered
 * with the page's reply, looks up that id and wakes it. The reply travels as one JSON object,
 * which the delivering side builds and the requester unpacks separately, so a failure reported by
 * the page only becomes an exception at that last step.
 */
#include "browser/page_bridge.h"

#include <fmt/format.h>

#include <optional>

#include "browser/pane_state.h"
#include "core/json_fields.h"
#include "core/pending_answers.h"
#include "util/error.h"

namespace tessa::browser {
namespace {

using PendingBrowserRequests = core::PendingAnswers<json>;

PendingBrowserRequests& pending() {
  static auto* table = new PendingBrowserRequests();  // lives until the process ends
  return *table;
}

}  // namespace

json browser_request(platform::Shell& shell, const std::string& action, json args, const core::CancelFlag& cancel,
                     std::uint64_t limit_seconds) {
  const std::uint64_t number = pane_state().next_request_id.fetch_add(1);
  const std::string id = fmt::format("browser-{}", number);
  // Must come before the emit: a page that answers at once would otherwise find no waiter, its
  // answer would be dropped and the request would run to its limit.
  const auto waiter = pending().wait_for(id);  // its end takes the id out, however the request ends
  ordered_json payload;  // keys in sorted order
  payload["action"] = action;
  payload["args"] = ordered_json(std::move(args));
  payload["id"] = id;
  try {
    shell.emit("browser-request", payload);
  } catch (const std::exception& e) {
    fail(fmt::format("could not reach the browser window: {}", e.what()));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  while (true) {
    // A null flag means the request cannot be cancelled. The event is already out by now, so
    // cancelling ends the wait but does not recall the action.
    if (cancel && cancel->load()) fail("cancelled");
    json answer;
    const auto got = waiter->receive(kBrowserRequestStep, answer);
    if (got == PendingBrowserRequests::Got::Answer) return answer;
    if (got == PendingBrowserRequests::Got::Ended) fail("the browser window did not answer");
    // Tested only after a receive came back empty, so an answer arriving in the last step still
    // counts. With a limit of 8 s and 150 ms steps, giving up can come about 8.15 s after the
    // start.
    if (std::chrono::steady_clock::now() > deadline)
      fail(fmt::format("the browser window did not answer within {}s", limit_seconds));
  }
}

json parse_browser_answer(const json& answer) {
  const json* ok = core::member(answer, "ok");
  // Only a JSON boolean true is success; 1 or "true" falls through to the failure path.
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
    // A null or non-string error is replaced here, so a failed answer carries text for the
    // requester to throw.
    answer["error"] = error.is_string() ? error : json("the browser action failed");
  }
  pending().answer(id, std::move(answer));
}

std::size_t pending_browser_requests() { return pending().size(); }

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
