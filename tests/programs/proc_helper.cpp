// A child process whose behaviour the runner tests choose:
//   proc-helper flood BYTES          write BYTES bytes of numbered lines to stdout, exit 0
//   proc-helper line-then-sleep MS   print "first", flush, sleep MS, print "second"
//   proc-helper crash                abort (dies by SIGABRT)
//   proc-helper hang                 sleep until killed
//   proc-helper fork-children N      start N children that ignore SIGTERM and SIGHUP, print their pids, hang
//   proc-helper split-char           write "\xC3" then, after a pause, "\xA9\n" (an é split across reads)
//   proc-helper exit CODE [STDERR]   write STDERR to stderr, exit CODE
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  auto arg = [&](int i, const char* def) { return argc > i ? std::string(argv[i]) : std::string(def); };
  if (mode == "flood") {
    long total = std::stol(arg(2, "120000")), written = 0;
    for (long i = 0; written < total; ++i) {
      char line[32];
      int n = std::snprintf(line, sizeof line, "line %08ld\n", i);
      if (written + n > total) n = static_cast<int>(total - written);
      std::fwrite(line, 1, static_cast<size_t>(n), stdout);
      written += n;
    }
    return 0;
  }
  if (mode == "line-then-sleep") {
    std::puts("first");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg(2, "1000"))));
    std::puts("second");
    return 0;
  }
  if (mode == "crash") std::abort();
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "fork-children") {
    int n = std::stoi(arg(2, "2"));
    for (int i = 0; i < n; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        for (;;) pause();
      }
      std::printf("%d\n", pid);
    }
    std::fflush(stdout);
    for (;;) pause();
  }
  if (mode == "split-char") {
    std::fwrite("\xC3", 1, 1, stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::fwrite("\xA9\n", 1, 2, stdout);
    return 0;
  }
  if (mode == "exit") {
    std::string err = arg(3, "");
    std::fwrite(err.data(), 1, err.size(), stderr);
    return std::stoi(arg(2, "1"));
  }
  return 2;
}
