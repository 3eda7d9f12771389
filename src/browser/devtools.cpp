/*
 * Makes asynchronous DevTools calls look synchronous: devtools_exchange sends one method call and
 * blocks its thread until the reply, a dropped handler or the time limit. Failures become errors
 * worded by the caller's DevToolsTexts. pane_cdp_call fixes the label and texts for the pane, and
 * pane_eval builds on it to run a script and unwrap its value.
 */
#include "browser/devtools.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <mutex>

#include "util/error.h"

namespace tessa::browser {
namespace {

using Clock = std::chrono::steady_clock;

// The receiving side's one-shot slot. The promise is broken when every copy of the shell's handler is
// dropped without a reply, which ends the wait at once.
struct Slot {
  // A promise accepts one value and throws on a second, so the flag makes later replies do
  // nothing.
  std::once_flag sent;
  std::promise<platform::DevToolsReply> promise;
};

bool wait_for_reply(std::future<platform::DevToolsReply>& reply, std::uint64_t timeout_seconds) {
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  // Adding a huge timeout to `now` would overflow the clock. `room` is the number of whole seconds
  // left before its maximum, and a timeout that reaches it waits without a limit.
  if (timeout_seconds >= static_cast<std::uint64_t>(room)) {
    reply.wait();
    return true;
  }
  return reply.wait_until(now + std::chrono::seconds(timeout_seconds)) == std::future_status::ready;
}

}  // namespace

const DevToolsTexts kPaneTexts = {
    .not_open = "the browser pane is not open",
    .unreachable = "could not reach the browser pane: {}",
    .not_ready = "the browser pane is not ready yet: {}",
    .call_failed = "the browser pane call failed: {}",
    .unreadable = "the browser pane's reply was unreadable: {}",
    .timed_out = "the browser pane did not answer in time",
};

json devtools_exchange(platform::Shell& shell, std::string_view label, const std::string& method, const json& params,
                       std::uint64_t timeout_seconds, const DevToolsTexts& texts) {
  if (!shell.has_web_view(label)) fail(texts.not_open);
  // Shared with the handler, so a reply that arrives after this function has timed out still finds
  // a live slot.
  auto slot = std::make_shared<Slot>();
  auto reply = slot->promise.get_future();
  auto done = [slot](platform::DevToolsReply r) {
    std::call_once(slot->sent, [&] { slot->promise.set_value(std::move(r)); });
  };
  try {
    shell.devtools_call(label, method, util::dump_compact(params), std::move(done));
  } catch (const std::exception& e) {
    fail(fmt::format(fmt::runtime(texts.unreachable), e.what()));
  }
  // Keeping this reference would stop the promise from breaking when the handler is dropped, and
  // the wait would run to its full limit.
  slot.reset();  // from here only the shell's handler keeps the slot alive
  if (!wait_for_reply(reply, timeout_seconds)) fail(texts.timed_out);
  platform::DevToolsReply r;
  try {
    r = reply.get();
  } catch (const std::future_error&) {
    fail(texts.timed_out);  // dropped without a reply
  }
  using Failure = platform::DevToolsReply::Failure;
  switch (r.failure) {
    case Failure::None:
      return std::move(r.result);
    case Failure::NotReady:
      fail(fmt::format(fmt::runtime(texts.not_ready), r.detail));
    case Failure::CallFailed:
      fail(fmt::format(fmt::runtime(texts.call_failed), r.detail));
    case Failure::Unreadable:
      fail(fmt::format(fmt::runtime(texts.unreadable), r.detail));
  }
  // Reached only when `failure` holds a value that none of the cases names.
  fail(texts.timed_out);
}

json pane_cdp_call(platform::Shell& shell, const std::string& method, const json& params,
                   std::uint64_t timeout_seconds) {
  return devtools_exchange(shell, kPaneLabel, method, params, timeout_seconds, kPaneTexts);
}

json eval_reply_value(const json& reply) {
  if (!reply.is_object() || reply.empty()) return nullptr;
  // Looked at before `result`, because a script that threw can come back with both, and its
  // `result` then describes the exception. The error text is the exception's description, else the
  // details' text, else a fixed sentence.
  if (const auto details = reply.find("exceptionDetails"); details != reply.end()) {
    if (details->is_object()) {
      const auto exception = details->find("exception");
      if (exception != details->end() && exception->is_object()) {
        const auto description = exception->find("description");
        if (description != exception->end() && description->is_string()) fail(description->get<std::string>());
      }
      const auto text = details->find("text");
      if (text != details->end() && text->is_string()) fail(text->get<std::string>());
    }
    fail("the page rejected the script");
  }
  const auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return nullptr;
  const auto value = result->find("value");
  // A script yielding 5 has a `value` of 5; one yielding undefined has no `value` and gives null.
  return value == result->end() ? json(nullptr) : *value;
}

json pane_eval(platform::Shell& shell, const std::string& expression) {
  // returnByValue asks for the result as JSON rather than a handle to a page object, and
  // awaitPromise makes the reply wait for a promise to settle.
  const json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  return eval_reply_value(pane_cdp_call(shell, "Runtime.evaluate", params, kEvalTimeoutSeconds));
}

std::string page_script_call(std::string_view script, const json& argument) {
  // The script must be a function expression: f with {"show":true} becomes (f)({"show":true}).
  // Writing the argument as JSON keeps quotes inside its strings from ending the literal.
  return fmt::format("({})({})", script, util::dump_compact(argument));
}

}  // namespace tessa::browser
