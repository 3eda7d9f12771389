// Times the workspace tree of a folder as the command answers it (walk, sort and compact JSON):
// prints "<median ms of the runs> <nodes> <JSON bytes>".
// Usage: workspace_tree_bench <folder> [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/json.h"
#include "workspace/tree.h"

namespace {

std::size_t count(const tessa::workspace::TreeNode& node) {
  std::size_t n = 1;
  if (node.children)
    for (const auto& child : *node.children) n += count(child);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<double> times;
  std::size_t nodes = 0;
  std::size_t bytes = 0;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t budget = tessa::workspace::kTreeBudget;
    const auto tree = tessa::workspace::build_workspace_tree(root, root, 0, budget);
    bytes = tessa::util::dump_compact(tessa::workspace::tree_node_to_json(tree)).size();
    const auto t1 = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    nodes = count(tree);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f %zu %zu\n", times[times.size() / 2], nodes, bytes);
  return 0;
}
