// The engine's questions to the user: a request becomes the page event "pi-ui-request", the run
// waits (in 100 ms steps) for the page's answer through pi_ui_response, its cancel flag or its
// deadline, and the outcome goes back to the engine as one "extension_ui_response" line.
// The process-wide table of pending dialogs joins a waiting dialog to the command that answers it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "platform/shell.h"
#include "util/json.h"

namespace tessa::pi {

struct EngineUiRequest {
  std::string id;
  std::string method;
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::optional<std::vector<std::string>> options;
  std::optional<std::string> placeholder;
  std::optional<std::string> prefill;
  std::optional<std::uint64_t> timeout_ms;
};

struct UiDialogAnswer {
  std::optional<std::string> value;
  std::optional<bool> confirmed;
  bool cancelled = false;
};

EngineUiRequest parse_engine_ui_request(const json& event);
// The payload of "pi-ui-request": all eight keys, in declared order.
ordered_json ui_request_payload(const EngineUiRequest& request);

// The reply line's object: "type", "id" and one of "cancelled" (true), "confirmed" or "value".
json engine_dialog_reply(const std::string& id, const UiDialogAnswer& answer);

// Decodes the `answer` argument of pi_ui_response (an object, or an array of up to three values
// in the order value, confirmed, cancelled). Throws core::DecodeError with the decoder's text.
UiDialogAnswer ui_dialog_answer_from_json(const json& value);

// Called about every 50 ms while a write to the engine waits for room; it ends the wait by
// throwing (the run's "cancelled" or its time-out).
using WaitCheck = std::function<void()>;

// Writes one compact JSON line to the engine's standard input, which it makes non-blocking; throws
// "writing to the engine" with the system error nested, or what `check` throws while the engine
// reads nothing. Without a check the write waits for room as long as it takes.
void write_engine_line(int fd, const json& value, const WaitCheck& check = {});

// Asks the page and gives its answer ("cancelled" when none came). Without a shell nothing is
// asked. The wait ends as for engine_dialog_request below.
UiDialogAnswer ask_user(const EngineUiRequest& request, platform::Shell* shell, const core::CancelFlag& cancel,
                        std::optional<std::chrono::steady_clock::time_point> run_deadline);

// Asks the page and writes the reply. Without a shell nothing is asked and the reply is
// "cancelled". The wait ends at the request's own deadline (its timeout + 750 ms), at
// `run_deadline`, on the cancel flag, or when the entry is replaced or removed; the reply's write
// as write_engine_line's with `write_check`.
void engine_dialog_request(const EngineUiRequest& request, int engine_stdin, platform::Shell* shell,
                           const core::CancelFlag& cancel,
                           std::optional<std::chrono::steady_clock::time_point> run_deadline,
                           const WaitCheck& write_check = {});

// pi_ui_response: hands the answer to the dialog waiting under `id`; an unknown id is dropped.
void deliver_ui_answer(const std::string& id, const UiDialogAnswer& answer);

// How many dialogs are waiting (for tests).
std::size_t pending_dialog_count();

}  // namespace tessa::pi
