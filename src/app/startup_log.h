// The start-up log: timed lines on the standard streams while TESSA_STARTUP_LOG is present.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tessa::app {

// Whether TESSA_STARTUP_LOG is present (looked up afresh on every call).
bool startup_log_enabled();

// "[startup] arrived +{}ms  {}\n" on standard error when enabled.
void startup_log(std::string_view label);

// "[startup] {}\n" on standard error whether or not the log is enabled: what start-up did to the
// user's files (a damaged settings file kept aside). Control characters are escaped.
void startup_notice(std::string_view text);

// Runs `step`; when enabled, then writes "[startup] arrived +{}ms  {}: {}\n" with its duration.
void startup_log_timed(std::string_view label, const std::function<void()>& step);

// The page's debug line on standard output (same form); control characters are escaped so a
// message cannot forge a second line.
void debug_line(std::string_view message);

// The duration form: 2s, 1.5s, 12.034ms, 850µs, 999ns.
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace tessa::app
