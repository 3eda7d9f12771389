/*
 * Runs setup_core() against settings stored in a temporary folder and checks which stored
 * lastProject becomes the current project and what startup logging writes to standard error. The
 * fixture sets XDG_DATA_HOME before a test body runs, so the settings a test writes are the ones
 * setup_core() loads afterwards.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <regex>

#include "config/settings_file.h"
#include "config/settings_store.h"
#include "fixtures/temp_dir.h"
#include "util/atomic_file.h"
#include "workspace/preview_server.h"

namespace tessa::app {
namespace {

using core::Settings;
using core::settings_defaults;
using config::normalize_settings;
using config::write_settings;
using testing::ScopedEnv;
using testing::TempDir;

struct SetupTest : ::testing::Test {
  TempDir dir;
  // Has to stay below dir: members are initialized in declaration order, and this path is built
  // from dir.
  ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
  // Replaces the stored settings as a whole with normalized defaults plus this path, so nothing
  // carries over from the previous case.
  void last_project(const std::string& path) {
    Settings s = normalize_settings(settings_defaults());
    s.lastProject = path;
    write_settings(s);
  }
};

TEST_F(SetupTest, LastProjectOpensOnlyWhenItIsAnExistingFolder) {
  std::filesystem::create_directories(dir / "project");
  util::write_file_atomic(dir / "file.txt", "x");
  std::filesystem::create_directory_symlink(dir / "project", dir / "link");
  struct Case {
    std::string last;
    bool opens;
  } cases[] = {{(dir / "project").string(), true},
               {(dir / "link").string(), true},
               {(dir / "file.txt").string(), false},
               {(dir / "deleted").string(), false}};
  for (const auto& c : cases) {
    last_project(c.last);
    auto state = setup_core();
    EXPECT_EQ(state->current_project_path().has_value(), c.opens) << c.last;
    if (c.opens) {
      // For the symlink case this means the path is kept as stored, not resolved to the folder it
      // points to.
      EXPECT_EQ(state->current_project_path()->string(), c.last);
    }
    EXPECT_EQ(state->settings().lastProject, c.last) << "the setting itself is not changed";
  }
}

TEST_F(SetupTest, WritesItsThreeLabelsOnlyWhenTheLogIsOn) {
  {
    ScopedEnv off("TESSA_STARTUP_LOG", nullptr);
    ::testing::internal::CaptureStderr();
    setup_core();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ScopedEnv on("TESSA_STARTUP_LOG", "1");
  ::testing::internal::CaptureStderr();
  auto state = setup_core();
  const auto log = ::testing::internal::GetCapturedStderr();
  // regex_match has to cover the whole text, so a fourth line or a different order fails too.
  EXPECT_TRUE(std::regex_match(log, std::regex("\\[startup\\] arrived \\+\\d+ms  setup: begin\n"
                                               "\\[startup\\] arrived \\+\\d+ms  setup: load_settings: [0-9.]+(s|ms|µs|ns)\n"
                                               "\\[startup\\] arrived \\+\\d+ms  setup: done\n")))
      << log;
  EXPECT_EQ(state->settings().settingsVersion, 3u);
  EXPECT_NE(workspace::preview_port(), 0) << "the preview server runs";
}

}  // namespace
}  // namespace tessa::app
