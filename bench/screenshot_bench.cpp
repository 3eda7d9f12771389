// take_screenshot of a small project page, in process; prints the median milliseconds of the runs.
// Usage: screenshot_bench <project folder> [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "browser/headless_screenshot.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  tessa::tools::ToolContext context;
  context.workspace_root = argv[1];
  context.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  const tessa::json args = {{"width", 1280}, {"height", 800}, {"delayMs", 1200}};
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const tessa::json result = tessa::browser::render_page_screenshot(context, args);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (result["width"] != 1280) return 1;
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2]);
  return 0;
}
