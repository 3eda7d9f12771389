#include "tools/tree_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tool_test_support.h"
#include "tools/search_tools.h"

namespace tessa::tools {
namespace {

using test::put;
namespace fs = std::filesystem;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string error_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A tree four folders deep with files at every level.
struct DeepTree : ::testing::Test {
  testing::TempDir root;
  core::CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
  void SetUp() override {
    put(root / "a/b/c/d/leaf.txt", "needle\n");
    for (const char* dir : {"", "a", "a/b", "a/b/c"})
      for (int i = 0; i < 50; ++i) put(root / dir / ("f" + std::to_string(i) + ".txt"), "needle\n");
  }
};

// However a walk ends early (Stop before it starts, Stop while it is deep inside, a visit that
// fails), it ends there and closes every folder it had open.
TEST_F(DeepTree, AWalkEndedEarlyVisitsNothingMoreAndClosesItsFolders) {
  struct Case {
    const char* name;
    bool set_before;
    const char* stop_at;  // the entry whose visit sets the flag
    const char* fail_at;  // the entry whose visit throws
    const char* error;
  } cases[] = {
      {"stopped before", true, nullptr, nullptr, "cancelled"},
      {"stopped deep inside", false, "c", nullptr, "cancelled"},
      {"visit fails deep inside", false, nullptr, "d", "no more"},
  };
  for (const auto& c : cases) {
    flag->store(c.set_before);
    const std::size_t before = open_descriptors();
    std::vector<std::string> after_end;
    bool ended = false;
    const std::string error = error_of([&] {
      walk_tree(root.path().string(), 64, [&](const WalkEntry& e) {
        if (ended) after_end.push_back(e.path);
        if (c.stop_at && e.name == c.stop_at) {
          flag->store(true);
          ended = true;
        }
        if (c.fail_at && e.name == c.fail_at) fail("no more");
        return WalkStep::Continue;
      }, flag);
    });
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(after_end, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(open_descriptors(), before) << c.name;
  }
}

// The search tools end with "cancelled" on Stop and leave no folder open.
TEST_F(DeepTree, SearchToolsEndOnStop) {
  flag->store(true);
  const std::pair<const char*, std::function<void()>> tools[] = {
      {"glob", [&] { glob_tool(root.path(), "**/*.txt", false, flag); }},
      {"grep", [&] { grep_tool(root.path(), "needle", std::nullopt, flag); }},
  };
  for (const auto& [name, run] : tools) {
    const std::size_t before = open_descriptors();
    EXPECT_EQ(error_of(run), "cancelled") << name;
    EXPECT_EQ(open_descriptors(), before) << name;
  }
  flag->store(false);
  EXPECT_EQ(grep_tool(root.path(), "needle", std::nullopt, flag)["matches"].size(), 200u);
}

}  // namespace
}  // namespace tessa::tools
