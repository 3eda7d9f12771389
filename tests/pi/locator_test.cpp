// Finding and starting the engine, and one bounded run of it, with small stand-in programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fixtures/error_text.h"
#include "fixtures/temp_dir.h"
#include "pi/locator.h"
#include "pi/runner.h"

namespace tessa::pi {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::error_of;

void write_program(const fs::path& file, const std::string& body, mode_t mode = 0755) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the body is complete before the
  // program is run; Linux refuses to execute a file that is still open for writing.
  std::ofstream(file) << body;
  ::chmod(file.c_str(), mode);
}

// A stand-in node that reports `version` and otherwise runs its script with bash.
void write_node(const fs::path& file, const std::string& version) {
  // When the first argument is a script path the version branch is skipped, and exec hands the
  // path and its arguments to bash, whose exit code becomes the node's.
  write_program(file, "#!/bin/bash\nif [ \"$1\" = --version ]; then echo " + version + "; exit 0; fi\nexec /bin/bash \"$@\"\n");
}


TEST(EngineLocator, PinnedPathThenAbsolutePathEntries) {
  TempDir t;
  write_program(t / "pinned/pi", "#!/bin/sh\n");
  write_program(t / "first/pi", "#!/bin/sh\n");
  write_program(t / "second/pi", "#!/bin/sh\n");
  write_program(t / "noexec/pi", "#!/bin/sh\n", 0644);
  // Folders normally carry execute bits, so a check of permissions alone would take this one for a
  // program.
  fs::create_directories(t / "dir/pi");
  const std::string path = "relative:" + (t / "noexec").string() + ":" + (t / "first").string() + ":" + (t / "second").string();
  ScopedEnv env_path("PATH", path.c_str());

  const std::string padded = "  " + (t / "pinned/pi").string() + " \n";
  ScopedEnv pinned("TESSARIVOLTA_PI_PATH", padded.c_str());
  EXPECT_EQ(find_engine(), t / "pinned/pi");
  // An unusable pinned path falls back to PATH instead of failing. There the relative and
  // non-executable entries are passed over, and "first" beats "second" by position.
  for (const fs::path& unusable : {t / "dir/pi", t / "missing/pi", fs::path("   ")}) {
    ScopedEnv bad("TESSARIVOLTA_PI_PATH", unusable.c_str());
    EXPECT_EQ(find_engine(), t / "first/pi") << unusable;
  }
  ScopedEnv unset("TESSARIVOLTA_PI_PATH", nullptr);
  {
    // A relative entry naming a folder with "pi" in the working folder is never used.
    write_program(t / "relative/pi", "#!/bin/sh\n");
    const auto cwd = fs::current_path();
    // From here relative/pi is a real executable, so the empty result below comes from the rule on
    // relative entries and not from a missing file.
    fs::current_path(t.path());
    ScopedEnv only_relative("PATH", "relative");
    // EXPECT lets the test go on after a mismatch, so the process-wide working folder is restored
    // before the temporary folder goes away.
    EXPECT_FALSE(find_engine());
    fs::current_path(cwd);
  }
  ScopedEnv no_path("PATH", nullptr);
  EXPECT_FALSE(find_engine());
  EXPECT_EQ(error_of([&] { run_engine({"--version"}, t.path(), 5, nullptr); }), kEngineNotFound);
}

TEST(EngineLocator, LinkedScriptsRunThroughANodeThatIsNewEnough) {
  TempDir t;
  write_program(t / "pkg/dist/cli.js", "echo from-script \"$@\"\n");
  write_program(t / "pkg/dist/UPPER.MJS", "echo upper\n");
  write_program(t / "plain/pi", "#!/bin/sh\necho plain\n");
  fs::create_directories(t / "bin");
  // The link's own name has no script extension, so engine_command must look at the target to see
  // that a node is needed.
  fs::create_symlink(t / "pkg/dist/cli.js", t / "bin/pi");
  write_node(t / "bin/node", "v20.20.2");
  // Exactly the lowest accepted version, which pins the limit as inclusive.
  write_node(t / "newer/node", "v22.19.0");
  write_node(t / "newest/node", "v23.1.0");

  // An old node beside the link is passed over for the first good one on PATH.
  {
    // The lower of the two good versions stands first, so choosing the highest version instead of
    // the first match would fail here.
    const std::string path = (t / "newer").string() + ":" + (t / "newest").string();
    ScopedEnv env_path("PATH", path.c_str());
    const EngineCommand c = engine_command(t / "bin/pi");
    EXPECT_EQ(c.program, t / "newer/node");
    EXPECT_EQ(c.leading_args, std::vector<std::string>{(t / "pkg/dist/cli.js").string()});
    EXPECT_EQ(engine_command(t / "pkg/dist/UPPER.MJS").program, t / "newer/node");
    const EngineCommand plain = engine_command(t / "plain/pi");
    EXPECT_EQ(plain.program, t / "plain/pi");
    EXPECT_TRUE(plain.leading_args.empty());
    // The whole command line at work.
    ScopedEnv pinned("TESSARIVOLTA_PI_PATH", (t / "bin/pi").c_str());
    const EngineRunOutput out = run_engine({"list", "two words"}, t.path(), 10, nullptr);
    EXPECT_EQ(out.output, "from-script list two words\n");
    EXPECT_TRUE(out.success);
  }
  // A good node beside the link comes first.
  write_node(t / "bin/node", "v22.20.1");
  {
    // PATH offers v23.1.0, yet v22.20.1 wins because it lies beside the link: place counts before
    // version.
    ScopedEnv env_path("PATH", (t / "newest").c_str());
    EXPECT_EQ(engine_command(t / "bin/pi").program, t / "bin/node");
  }
  // None new enough: the error names what was found first.
  write_node(t / "bin/node", "v20.20.2");
  {
    ScopedEnv env_path("PATH", "/nonexistent");
    EXPECT_EQ(error_of([&] { engine_command(t / "bin/pi"); }),
              "the engine needs Node.js 22.19 or newer (found v20.20.2)");
  }
  fs::remove(t / "bin/node");
  ScopedEnv env_path("PATH", "/nonexistent");
  EXPECT_EQ(error_of([&] { engine_command(t / "bin/pi"); }), "the engine needs Node.js 22.19 or newer (found none)");
}

TEST(EngineRunner, ExitCodesOutputCapCancelAndTimeLimit) {
  TempDir t;
  ScopedEnv pinned("TESSARIVOLTA_PI_PATH", (t / "pi").c_str());
  write_program(t / "pi", "#!/bin/bash\necho out; echo err >&2; exit 3\n");
  EngineRunOutput r = run_engine({}, t / "made/on/demand", 10, nullptr);
  EXPECT_FALSE(r.success);
  // A nonzero exit is returned as a result; an error is thrown when a run is cancelled or times
  // out, as further below.
  EXPECT_EQ(r.exit_code, 3);
  // Searching for each text leaves open the order in which the two streams arrive.
  EXPECT_NE(r.output.find("out\n"), std::string::npos);
  EXPECT_NE(r.output.find("err\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(t / "made/on/demand")) << "the working folder is made usable";

  write_program(t / "pi", "#!/bin/bash\nhead -c 200000 /dev/zero | tr '\\0' x\n");
  r = run_engine({}, t.path(), 10, nullptr);
  EXPECT_TRUE(r.success);
  // Of the 200000 bytes written, the first 120000 are kept, and going over the cap does not make
  // the run a failure.
  EXPECT_EQ(r.output, std::string(120000, 'x'));

  // Both ways out leave nothing of the engine's group behind, its children included.
  write_program(t / "pi", "#!/bin/bash\nsleep 30 &\necho $! > \"$1\"\nsleep 30\n");
  // A missing or still empty pid file leaves pid at 0, which counts as not alive, as does a /proc
  // entry that is gone.
  auto child_alive = [&] {
    std::ifstream in(t / "child.pid");
    int pid = 0;
    in >> pid;
    // A killed child that nobody has reaped yet counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The first three fields are pid, name and state. Splitting at blanks works because the name,
    // "(sleep)", contains none.
    std::string pid_field, name, state;
    return pid > 0 && (stat >> pid_field >> name >> state) && state != "Z";
  };
  // A signal takes a moment to land on a process that is not waited for.
  auto child_gone = [&] {
    // Waits at most 100 times 10 ms, about one second, and stops early once the child is gone.
    for (int i = 0; i < 100 && child_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !child_alive();
  };
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([&] {
    while (!fs::exists(t / "child.pid")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates child.pid before echo fills it, so this pause gives the pid time to be
    // written before the run is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *flag = true;
  });
  // The 60 s limit is far off, so the flag is what ends this run.
  EXPECT_EQ(error_of([&] { run_engine({(t / "child.pid").string()}, t.path(), 60, flag); }), "cancelled");
  stopper.join();
  EXPECT_TRUE(child_gone());
  // Without this the next check could read the pid of the run that was cancelled.
  fs::remove(t / "child.pid");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { run_engine({(t / "child.pid").string()}, t.path(), 1, nullptr); }),
            "the engine timed out after 1s");
  // Allows two seconds beyond the limit, still far below the 30 s the script would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(child_gone());
}

TEST(EngineRunner, ReaderHandsOnEveryLineTheLastOneTrimmed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "a\r\n\r\nb  ";
  // The few bytes fit in the pipe's buffer, so writing before anyone reads does not block; closing
  // the write end then gives the reader its end of file.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  std::vector<std::string> lines;
  auto buffer = std::make_shared<OutputBuffer>();
  engine_reader_thread(fds[0], [&](const std::string& s, const std::string& l) { lines.push_back(s + "|" + l); },
                       buffer, "stderr");
  // The carriage returns are dropped, the empty middle line is still handed on, and "b  " arrives
  // as "b" although no line feed ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"stderr|a", "stderr|", "stderr|b"}));
  // The buffer keeps the raw bytes, carriage returns and trailing blanks included; trimming
  // affects just the lines handed to the callback.
  EXPECT_EQ(buffer->bytes, text);
}

}  // namespace
}  // namespace tessa::pi
