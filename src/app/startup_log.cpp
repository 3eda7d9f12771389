/*
 * Writes start-up lines whose times all count from one shared base, fixed when the first timed
 * line asks for its arrival time. startup_log, startup_log_timed and debug_line look up the
 * environment variable on each call and write nothing without it; startup_notice writes regardless
 * and carries no time. All of them build the whole line first and hand it to write_line.
 */
#include "app/startup_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace tessa::app {
namespace {

std::once_flag base_once;
std::chrono::steady_clock::time_point base;

// Whole milliseconds from the time base (set by the first line written) to `now`.
std::uint64_t arrival_ms(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
  // Threads may race here: one sets the base and the others wait until it is written. When a timed
  // step writes the first line, the base is that step's end, so it reads +0ms beside its duration.
  std::call_once(base_once, [now] { base = now; });
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - base).count());
}

void write_line(FILE* stream, const std::string& line) {
  // The stream stays locked over both the write and the flush, so another thread's line cannot
  // land inside this one.
  flockfile(stream);
  fwrite(line.data(), 1, line.size(), stream);
  fflush(stream);
  funlockfile(stream);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{:04x}", u);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool startup_log_enabled() { return std::getenv("TESSA_STARTUP_LOG") != nullptr; }

void startup_log(std::string_view label) {
  if (!startup_log_enabled()) return;
  write_line(stderr, fmt::format("[startup] arrived +{}ms  {}\n", arrival_ms(), label));
}

void startup_notice(std::string_view text) {
  write_line(stderr, fmt::format("[startup] {}\n", escape_controls(text)));
}

void startup_log_timed(std::string_view label, const std::function<void()>& step) {
  if (!startup_log_enabled()) {
    step();
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  // A step that throws leaves no line; the exception goes on to the caller.
  step();
  // The step's duration runs to the very instant its arrival time is taken.
  const auto arrived = std::chrono::steady_clock::now();
  write_line(stderr, fmt::format("[startup] arrived +{}ms  {}: {}\n", arrival_ms(arrived), label,
                                 format_duration(arrived - start)));
}

void debug_line(std::string_view message) {
  if (!startup_log_enabled()) return;
  write_line(stdout, fmt::format("[startup] arrived +{}ms  {}\n", arrival_ms(), escape_controls(message)));
}

std::string format_duration(std::chrono::nanoseconds d) {
  const std::uint64_t ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* name;
  };
  static const Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const auto& u : units) {
    if (ns >= u.size) {
      std::string out = std::to_string(ns / u.size);
      if (auto rest = ns % u.size) {
        // Zero padding keeps the place value: 12'034'000 ns is 12 ms with rest 34'000, padded to
        // "034000" and trimmed to "034", giving 12.034ms. Unpadded it would read 12.34ms.
        std::string frac = fmt::format("{:0{}}", rest, u.digits);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += "." + frac;
      }
      return out + u.name;
    }
  }
  return std::to_string(ns) + "ns";
}

}  // namespace tessa::app
