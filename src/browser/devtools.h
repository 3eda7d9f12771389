// The DevTools bridge of the browser pane: one DevTools method on the pane's web view, carried out on
// the main thread by the shell while the calling worker waits with a time-out, and `pane_eval` on top of
// it. Never called on the main thread (the wait could only end at the deadline).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "util/json.h"

namespace tessa::browser {

// The pane's label: its one look-up key.
inline constexpr const char* kPaneLabel = "pane-browser";

// Time-outs: page scripts and input events; captures.
inline constexpr std::uint64_t kEvalTimeoutSeconds = 15;
inline constexpr std::uint64_t kCaptureTimeoutSeconds = 20;

// The failure texts of one DevTools exchange; those with "{}" get the cause's own text.
struct DevToolsTexts {
  const char* not_open;     // no web view with the label
  const char* unreachable;  // "{}": the shell could not hand the work over
  const char* not_ready;    // "{}": the view went away before the main thread got to it
  const char* call_failed;  // "{}": the method failed or is not known
  const char* unreadable;   // "{}": the reply is not JSON
  const char* timed_out;    // no reply before the deadline, or none at all
};
extern const DevToolsTexts kPaneTexts;

// One method on web view `label` with `params` (compact JSON, keys sorted); waits `timeout_seconds`
// (a deadline that would overflow means no deadline). Returns the result object; throws tessa::Error.
json devtools_exchange(platform::Shell& shell, std::string_view label, const std::string& method, const json& params,
                       std::uint64_t timeout_seconds, const DevToolsTexts& texts);

// One DevTools method on the pane.
json pane_cdp_call(platform::Shell& shell, const std::string& method, const json& params,
                   std::uint64_t timeout_seconds);

// Evaluates a JavaScript expression in the pane's page (promises awaited, 15 s) and returns its value,
// null when there is none; a thrown error or rejected promise fails with its description.
json pane_eval(platform::Shell& shell, const std::string& expression);

// The value of a "Runtime.evaluate" reply, or the failure its "exceptionDetails" describe.
json eval_reply_value(const json& reply);

// A page script called with one argument: "({script})({argument as compact JSON})".
std::string page_script_call(std::string_view script, const json& argument);

}  // namespace tessa::browser
