// A workspace test bed: a private home and data folder, the shared state and the real command table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/dispatcher.h"
#include "core/app_state.h"
#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "platform/headless_shell.h"
#include "workspace/commands.h"

namespace tessa::workspace::testing {

namespace fs = std::filesystem;

using tessa::testing::put;
using tessa::testing::slurp;

// Every entry below `dir`, as relative paths (to show that nothing else appeared on disk).
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

struct WorkspaceTest : ::testing::Test {
  tessa::testing::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data = tmp / "data";
  tessa::testing::ScopedEnv home_env{"HOME", home.c_str()};
  tessa::testing::ScopedEnv data_env{"XDG_DATA_HOME", data.c_str()};
  platform::HeadlessShell shell;
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt);
  app::Dispatcher dispatcher{state, shell};

  WorkspaceTest() {
    fs::create_directories(home);
    register_workspace_commands(dispatcher);
  }

  // Runs a command; the answer, or the error text when `ok` is false.
  std::pair<bool, ordered_json> call(const std::string& name, json body = json::object()) {
    return dispatcher.call(name, std::move(body));
  }
  ordered_json ok(const std::string& name, json body = json::object()) {
    auto [good, answer] = call(name, body);
    EXPECT_TRUE(good) << name << " " << body.dump() << " -> " << answer.dump();
    return answer;
  }
  std::string error(const std::string& name, json body = json::object()) {
    auto [good, answer] = call(name, body);
    EXPECT_FALSE(good) << name << " " << body.dump() << " -> " << answer.dump();
    return answer.is_string() ? answer.get<std::string>() : answer.dump();
  }
};

}  // namespace tessa::workspace::testing
