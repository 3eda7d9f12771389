// The page bridge: one browser action handed to window "main"'s page as the event
// "browser-request" and waited for until the page answers through `browser_result`, the run is
// stopped or the limit passes. Requests are joined to their answers by id through one
// process-wide table of waiting requests (core/pending_answers.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/cancel.h"
#include "core/commands.h"
#include "platform/shell.h"
#include "util/json.h"

namespace tessa::browser {

// How often a waiting request looks at the cancel flag and the deadline.
inline constexpr std::chrono::milliseconds kBrowserRequestStep{150};

// Sends {action, args, id} as "browser-request" and waits for the page's BrowserAnswer
// ({ok, result} or {ok: false, error}). Throws "cancelled", "could not reach the browser window: {}",
// "the browser window did not answer" or "the browser window did not answer within {}s".
// Nothing of the request stays in the table however it ends.
json browser_request(platform::Shell& shell, const std::string& action, json args, const core::CancelFlag& cancel,
                     std::uint64_t limit_seconds);

// The action's result from a BrowserAnswer: `result` (null when absent) when `ok` is true; otherwise
// throws the answer's `error` text, else "the browser action failed".
json parse_browser_answer(const json& answer);

// The page's answer to request `id`: builds the BrowserAnswer and hands it to the waiting request.
// An id that is not waiting (never existed, answered before, given up) is ignored.
void deliver_browser_answer(const std::string& id, bool ok, const json& result, const json& error);

// How many requests are waiting for the page right now.
std::size_t pending_browser_requests();

// Registers `browser_result` (synchronous): {id, ok, result?, error?} -> null.
void register_browser_result_command(core::CommandRegistry& registry);

}  // namespace tessa::browser
