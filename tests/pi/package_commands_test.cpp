// The package commands and the status against a stand-in engine program: exit codes, the list of
// installs that goes on after a failure and reports each source as it goes, the settings step of
// the one filtered package, a missing engine, the time limits, Stop, and the agent's install that
// asks only for sources outside the catalog.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

#include "app/dispatcher.h"
#include "fixtures/error_text.h"
#include "fixtures/stand_in_engine.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "pi/commands.h"
#include "pi/dialogs.h"
#include "pi/locator.h"
#include "pi/packages.h"
#include "pi/settings_filter.h"
#include "pi/tool_arms.h"
#include "platform/headless_shell.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::pi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;

class StandInEngine : public testing::StandInEngineTest {
 protected:
  // The engine's calls so far, one line of arguments each (the engine appends them to "calls").
  std::string calls() const { return fs::exists(t_ / "calls") ? util::read_file(t_ / "calls") : ""; }
  std::string record_call() const { return "echo \"$@\" >> \"" + path("calls") + "\"\n"; }

  ScopedEnv home_{"HOME", t_.path().c_str()};
  ScopedEnv agent_dir_{"PI_CODING_AGENT_DIR", nullptr};
};

tools::ExternalArm external_arm(const std::string& name) {
  tools::ExternalArms arms;
  add_engine_tool_arms(arms);
  return arms.at(name);
}

// The page's commands through the program's dispatcher, with the events they send.
class PageCommands {
 public:
  PageCommands() {
    shell_.set_sink([this](std::string_view event, const ordered_json& payload) {
      std::lock_guard lock(mutex_);
      if (event == "pi-install-progress") progress_.push_back(payload);
    });
    register_pi_commands(dispatcher_);
  }
  std::pair<bool, ordered_json> call(const std::string& name, json args) {
    return dispatcher_.call(name, std::move(args));
  }
  std::vector<json> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> progress_;
  platform::HeadlessShell shell_;
  app::Dispatcher dispatcher_{std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt), shell_};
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
  engine(record_call() + R"(if [ "$2" = npm:bad ]; then printf ' broken \n'; exit 2; fi
echo "$1 done: $2")");
  EXPECT_EQ(install_package_list({" bad ", "   ", "good"}, t_.path()).dump(),
            R"([{"error":"installing npm:bad failed (exit 2): broken","ok":false,"source":"bad"},{"ok":true,"source":"good"}])");
  EXPECT_EQ(calls(), "install npm:bad\ninstall npm:good\n");
  EXPECT_EQ(install_package_list({}, t_.path()), json::array());
  EXPECT_EQ(install_engine_package("pi-lens", t_.path()), "install done: npm:pi-lens\n");
  // Removing runs the engine's own remove verb, and its failure says so.
  EXPECT_EQ(remove_engine_package("npm:pi-lens", t_.path()), "remove done: npm:pi-lens\n");
  EXPECT_EQ(error_of([&] { remove_engine_package(" bad", t_.path()); }), "removing npm:bad failed (exit 2): broken");
  EXPECT_EQ(calls(), "install npm:bad\ninstall npm:good\ninstall npm:pi-lens\nremove npm:pi-lens\nremove npm:bad\n");
}

TEST_F(StandInEngine, InstallManyReportsEachSourceAsItGoes) {
  // The last source's install waits until the test has seen the others reported.
  engine(record_call() + R"(if [ "$2" = npm:bad ]; then echo broken; exit 2; fi
if [ "$2" = npm:last ]; then while [ ! -e ")" + (t_ / "go").string() + R"(" ]; do sleep 0.02; done; fi
echo done)");
  PageCommands page;
  auto answer = std::async(std::launch::async, [&] {
    return page.call("pi_install_many", json{{"sources", {"bad", " ", "good", "last"}}});
  });
  EXPECT_TRUE(testing::wait_until([&] { return page.progress().size() == 2; }, 30s, 10ms))
      << "the first two sources were not reported while the last was still being installed";
  EXPECT_EQ(page.progress(),
            (std::vector<json>{
                {{"done", 1}, {"error", "installing npm:bad failed (exit 2): broken"}, {"ok", false}, {"source", "bad"}, {"total", 3}},
                {{"done", 2}, {"ok", true}, {"source", "good"}, {"total", 3}}}));
  std::ofstream(t_ / "go").put('\n');
  const auto [ok, value] = answer.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(json(value)["results"].size(), 3u);
  ASSERT_EQ(page.progress().size(), 3u);
  EXPECT_EQ(page.progress()[2], (json{{"done", 3}, {"ok", true}, {"source", "last"}, {"total", 3}}));
}

// A process the engine leaves behind in a session of its own holds the output pipes: it ends with
// the run, which returns at once with what the engine wrote.
TEST_F(StandInEngine, AProcessTheEngineLeavesBehindEndsWithTheRun) {
  engine(start_in_own_session() + "echo 'User packages:'\necho '  npm:pi-lens'");
  auto status = std::async(std::launch::async, [&] { return engine_status(t_.path()); });
  ends_within(status, 10s);
  EXPECT_EQ(status.get().packages.size(), 1u);
  EXPECT_EQ(left(), std::vector<int>{});
}

// The limits are fixed at 60 s per status run and 300 s per install or removal; tests give shorter ones.
TEST_F(StandInEngine, RunsEndAtTheirTimeLimits) {
  EXPECT_EQ(PackageRuns{}.status_limit, 60u);
  EXPECT_EQ(PackageRuns{}.install_limit, 300u);
  engine(record_call() + "exec sleep 1000");
  PackageRuns runs;
  runs.status_limit = 1;
  runs.install_limit = 2;
  auto start = Clock::now();
  const EngineStatus status = engine_status(t_.path(), runs);
  EXPECT_FALSE(status.version);
  EXPECT_EQ(status.error, "the engine timed out after 1s");
  EXPECT_GE(Clock::now() - start, 2s) << "both runs wait out their limit";
  EXPECT_EQ(calls(), "--version\nlist\n");
  EXPECT_EQ(error_of([&] { install_engine_package("pi-lens", t_.path(), runs); }), "the engine timed out after 2s");
  EXPECT_EQ(error_of([&] { remove_engine_package("pi-lens", t_.path(), runs); }), "the engine timed out after 2s");
  EXPECT_LT(Clock::now() - start, 20s);
}

// The agent's engine tools end within a second of their run's Stop. Nothing of the engine is left.
TEST_F(StandInEngine, StopEndsTheAgentsEngineToolsAtOnce) {
  engine(record_call() + "touch \"" + (t_ / "ready").string() + "\"\nexec sleep 1000");
  const auto tool_call = [](std::string name, json args) {
    return [name, args](PageCommands&, const tools::ToolContext& c) {
      return std::pair<bool, json>{false, error_of([&] { external_arm(name)(c, args); })};
    };
  };
  struct Case {
    std::string what;
    std::function<std::pair<bool, json>(PageCommands&, const tools::ToolContext&)> start;
    json answer;       // ok when an object, else the error text
    std::string runs;  // the engine's one call: nothing starts after Stop
  } cases[] = {
      {"the tool pi_list", tool_call("pi_list", json::object()), "cancelled", "--version\n"},
      {"the tool pi_install", tool_call("pi_install", {{"source", "pi-lens"}}), "cancelled", "install npm:pi-lens\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(t_ / "ready");
    fs::remove(t_ / "calls");
    PageCommands page;
    tools::ToolContext context;
    context.workspace_root = t_.path();
    context.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    auto answer = std::async(std::launch::async, [&] { return c.start(page, context); });
    EXPECT_TRUE(testing::wait_until([&] { return fs::exists(t_ / "ready"); }, 30s, 10ms));
    *context.cancel_flag = true;
    if (!ends_within(answer, 1s)) continue;
    const auto [ok, value] = answer.get();
    EXPECT_EQ(ok, c.answer.is_object());
    EXPECT_EQ(value, c.answer);
    EXPECT_EQ(left(), std::vector<int>{});
    EXPECT_EQ(calls(), c.runs) << "a run started after Stop";
  }
}

// The agent's install asks the user only for a source outside the catalog; a catalog source is
// installed without a question.
TEST_F(StandInEngine, TheAgentsInstallAsksOnlyOutsideTheCatalog) {
  engine(record_call() + "echo done");
  std::vector<std::string> asked;
  platform::HeadlessShell shell([&](std::string_view event, const ordered_json& payload) {
    if (event != "pi-ui-request") return;
    asked.push_back(payload["message"].get<std::string>());
    UiDialogAnswer no;
    no.confirmed = false;
    deliver_ui_answer(payload["id"], no);
  });
  tools::ToolContext context;
  context.workspace_root = t_.path();
  context.shell = &shell;
  const struct {
    std::string source, installed;  // installed: the engine's call, empty when refused
  } cases[] = {
      {"pi-lens", "install npm:pi-lens\n"},
      {" npm:pi-web-access ", "install npm:pi-web-access\n"},
      {"pi-lens-extra", ""},
      {"git:github.com/someone/pi-lens", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    asked.clear();
    fs::remove(t_ / "calls");
    const std::string error = error_of([&] { external_arm("pi_install")(context, {{"source", c.source}}); });
    EXPECT_EQ(calls(), c.installed);
    if (c.installed.empty()) {
      const std::string normalized = normalize_package_source(c.source);
      EXPECT_EQ(error, "installing " + normalized + " was not allowed");
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_NE(asked[0].find(normalized), std::string::npos) << asked[0];
    } else {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(asked, std::vector<std::string>{});
    }
  }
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
