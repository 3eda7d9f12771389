/*
 * Checks format_duration against a table from two seconds down to zero: 1500 ms becomes "1.5s",
 * while 999 ns stays "999ns" because it is less than one whole microsecond.
 */
#include "app/startup_log.h"

#include <gtest/gtest.h>

namespace tessa::app {
namespace {

using namespace std::chrono_literals;

TEST(StartupLog, DurationsUseTheLargestWholeUnitWithoutTrailingZeros) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {2s, "2s"},
      {1500ms, "1.5s"},
      {1s + 1ns, "1.000000001s"},
      {12034us, "12.034ms"},
      {1ms + 1ns, "1.000001ms"},
      {850us, "850µs"},
      {1001ns, "1.001µs"},
      {999ns, "999ns"},
      {0ns, "0ns"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration(duration), text) << duration.count();
}

}  // namespace
}  // namespace tessa::app
