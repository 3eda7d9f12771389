// The connection test: one short prompt through the configured provider, with brief retries.
//   connection_test_config  the ProviderConfig the test builds from the settings and the key
//   run_connection_test     sends "Reply with the single word: ready" and answers the reply's
//                           beginning (trimmed, at most 200 characters) or throws the last error
//   retry_wait              the wait before the next attempt after a Transient
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "llm/errors.h"
#include "llm/provider.h"

namespace tessa::llm {

ProviderConfig connection_test_config(const core::AppState& state, const std::optional<std::string>& model);

// `sleep` waits between attempts (tests pass a recorder).
std::string run_connection_test(const core::AppState& state, const std::optional<std::string>& model,
                                const std::function<void(std::chrono::milliseconds)>& sleep);

// The retry_after hint (at most 30 s), else 800 ms << min(attempt - 1, 4) plus a jitter below 250 ms.
std::chrono::milliseconds retry_wait(const Transient& error, unsigned attempt);

}  // namespace tessa::llm
