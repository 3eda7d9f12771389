// Times the agent's grep and glob on a real tree, in process, as the median of several runs.
// Usage: search_bench <folder> grep <query> | glob <pattern>   [runs]
// Prints: "<median ms> <matches> <truncated>".
// search_bench <folder> grep-hits <query> prints the grep answer's "<file>:<line>" pairs instead.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/search_tools.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <folder> grep|glob <text> [runs]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string mode = argv[2], text = argv[3];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  if (mode == "grep-hits") {
    const auto answer = tessa::tools::grep_tool(root, text, std::nullopt);
    for (const auto& m : answer["matches"])
      std::printf("%s:%llu\n", m["file"].get<std::string>().c_str(), m["line"].get<unsigned long long>());
    return 0;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<double> times;
  std::size_t matches = 0;
  bool truncated = false;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (mode == "grep") {
      const auto r = tessa::tools::grep_tool(root, text, std::nullopt);
      matches = r["matches"].size();
      truncated = r.contains("truncated");
    } else {
      const auto r = tessa::tools::glob_tool(root, text, true, cancel);
      matches = r.matches.size();
      truncated = r.truncated;
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f %zu %s\n", times[times.size() / 2], matches, truncated ? "truncated" : "complete");
  return 0;
}
