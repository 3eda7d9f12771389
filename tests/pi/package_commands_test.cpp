// The package commands and the status against a stand-in engine program: exit codes, the list of
// installs that goes on after a failure, the settings step of the one filtered package, and a
// missing engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixtures/temp_dir.h"
#include "pi/locator.h"
#include "pi/packages.h"
#include "pi/settings_filter.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::pi {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class StandInEngine : public ::testing::Test {
 protected:
  // The engine: `body` is a bash script body; it sees the arguments as "$@".
  void engine(const std::string& body) {
    std::ofstream(program_) << "#!/bin/bash\n" << body << "\n";
    ::chmod(program_.c_str(), 0755);
  }

  TempDir t_;
  fs::path program_ = t_ / "pi";
  ScopedEnv pinned_{"TESSARIVOLTA_PI_PATH", program_.c_str()};
  ScopedEnv home_{"HOME", t_.path().c_str()};
  ScopedEnv agent_dir_{"PI_CODING_AGENT_DIR", nullptr};
};

TEST_F(StandInEngine, StatusUsesOutputOnlyFromRunsThatSucceeded) {
  engine(R"(case "$1" in
  --version) printf '  1.9.1\r\n'; exit 0;;
  list) printf 'User packages:\n  npm:pi-lens\n    /p/pi-lens\n';;
esac)");
  EngineStatus s = engine_status(t_.path());
  EXPECT_EQ(status_to_page_json(s).dump(),
            R"({"installed":true,"version":"1.9.1","binary":")" + program_.string() +
                R"(","packages":[{"source":"npm:pi-lens","name":"pi-lens","path":"/p/pi-lens","filtered":false}],"error":null})");

  engine(R"(case "$1" in
  --version) echo "1.9.1"; exit 1;;
  list) echo " no list here "; exit 2;;
esac)");
  s = engine_status(t_.path());
  EXPECT_TRUE(s.installed);
  EXPECT_FALSE(s.version);
  EXPECT_TRUE(s.packages.empty());
  EXPECT_EQ(s.error, "listing packages failed (exit 2): no list here");

  ScopedEnv gone("TESSARIVOLTA_PI_PATH", (t_ / "missing").c_str());
  ScopedEnv no_path("PATH", "/nonexistent");
  EXPECT_EQ(status_to_page_json(engine_status(t_.path())).dump(),
            std::string(R"({"installed":false,"version":null,"binary":null,"packages":[],"error":")") +
                kEngineNotFound + R"("})");
}

TEST_F(StandInEngine, InstallListGoesOnAfterAFailureAndSkipsBlanks) {
  engine(R"(echo "$@" >> ")" + (t_ / "calls").string() + R"("
if [ "$2" = npm:bad ]; then printf ' broken \n'; exit 2; fi
echo "Installed $2")");
  EXPECT_EQ(install_package_list({" bad ", "   ", "good"}, t_.path()).dump(),
            R"([{"error":"installing npm:bad failed (exit 2): broken","ok":false,"source":"bad"},{"ok":true,"source":"good"}])");
  EXPECT_EQ(util::read_file(t_ / "calls"), "install npm:bad\ninstall npm:good\n");
  EXPECT_EQ(install_package_list({}, t_.path()), json::array());
  EXPECT_EQ(install_engine_package("pi-lens", t_.path()), "Installed npm:pi-lens\n");
  EXPECT_EQ(remove_engine_package("npm:pi-lens", t_.path()), "Installed npm:pi-lens\n");
}

TEST_F(StandInEngine, OnlyASuccessfulInstallOfTheFilteredPackageRewritesTheSettings) {
  const fs::path settings = t_ / ".pi" / "agent" / "settings.json";
  fs::create_directories(settings.parent_path());
  const std::string original = R"({"packages":["npm:@zerkov/personal-pi-extensions"]})";
  std::ofstream(settings) << original;

  engine("echo nope; exit 1");
  EXPECT_THROW(install_engine_package("@zerkov/personal-pi-extensions", t_.path()), Error);
  engine("echo done");
  install_engine_package("pi-lens", t_.path());
  remove_engine_package("@zerkov/personal-pi-extensions", t_.path());
  EXPECT_EQ(util::read_file(settings), original);

  EXPECT_EQ(install_engine_package("  @zerkov/personal-pi-extensions ", t_.path()), "done\n");
  EXPECT_EQ(json::parse(util::read_file(settings))["packages"][0]["extensions"].size(), 8u);

  // The step's failure is the install's failure, though the engine installed the package.
  std::ofstream(settings) << R"({"packages":[]})";
  try {
    install_engine_package("npm:@zerkov/personal-pi-extensions", t_.path());
    ADD_FAILURE() << "a missing entry was not reported";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "installed npm:@zerkov/personal-pi-extensions but its entry is missing from " +
                                         settings.string() + "; the resource filter was not saved");
  }
}

}  // namespace
}  // namespace tessa::pi
