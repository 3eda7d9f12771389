// Costs of the chat store and the run checkpoints, one side per call so that store.sh can run
// ours and the peer in interleaved rounds (see main for the modes).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/json.h"
#include "workspace/checkpoints.h"
#include "workspace/thread_store.h"

namespace fs = std::filesystem;
using tessa::json;
using namespace tessa::workspace;

namespace {

const std::optional<std::string> kProject = std::string("/home/me/site");

double time_ms(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The peer's write: the same bytes written in place, optionally synced.
void plain_write(const fs::path& path, const std::string& bytes, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  if (sync) ::fsync(fd);
  ::close(fd);
}

// A chat of about `bytes` bytes: alternating messages of 4 KB text each.
json make_chat(int n, std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < 4000; ++i) text += fmt::format("Line {} of a long answer with some words.\n", i);
  json messages = json::array();
  for (std::size_t size = 0; size < bytes; size += text.size() + 60)
    messages.push_back({{"role", messages.size() % 2 ? "assistant" : "user"}, {"content", text}, {"ts", size}});
  return {{"id", fmt::format("chat-{}", n)}, {"title", fmt::format("Chat {}", n)}, {"updatedMs", 1700000000000 + n},
          {"provider", "openai"}, {"model", "gpt-x"}, {"messages", messages}};
}

// "median (low to high)" of a list.
std::string median_range(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const double m = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return fmt::format("{:.3g} ({:.3g} to {:.3g})", m, v.front(), v.back());
}

// Saves 200 chats of 1 MB into <work>/threads, each save followed by the peer's two writes of the
// same dump, and prints the ratios of the per-chat times.
void make_threads(const fs::path& work) {
  constexpr int kChats = 200;
  const fs::path threads = work / "threads", peer = work / "peer";
  fs::create_directories(threads);
  fs::create_directories(peer);
  std::size_t bytes = 0;
  std::vector<double> ours, plain, synced, to_plain, to_synced;
  for (int i = 0; i < kChats; ++i) {  // made one at a time: 200 documents of 1 MB would need a lot of memory
    const json chat = make_chat(i, 1 << 20);
    const std::string text = tessa::util::dump_pretty(chat);
    bytes = text.size();
    ours.push_back(time_ms([&] { save_thread(threads, kProject, chat); }));
    plain.push_back(time_ms([&] { plain_write(peer / fmt::format("p{}.json", i), tessa::util::dump_pretty(chat), false); }));
    synced.push_back(time_ms([&] { plain_write(peer / fmt::format("p{}.json", i), tessa::util::dump_pretty(chat), true); }));
    to_plain.push_back(ours.back() / plain.back());
    to_synced.push_back(ours.back() / synced.back());
  }
  fs::remove_all(peer);
  std::printf("save_thread of %d chats of %.2f MB (sorted dump + atomic write, fsync), each beside the peers, ms:\n",
              kChats, bytes / 1048576.0);
  std::printf("  ours %s | same dump in place, no fsync %s | with fsync %s\n", median_range(ours).c_str(),
              median_range(plain).c_str(), median_range(synced).c_str());
  std::printf("  ratio to the write without fsync %s, to the write with fsync %s\n", median_range(to_plain).c_str(),
              median_range(to_synced).c_str());
}

// The listing of the chats in a folder, in a fresh process (nothing kept from an earlier listing),
// or the second listing of this process; prints its milliseconds.
double list_ms(const fs::path& threads, bool again) {
  std::size_t listed = 0;
  if (again) list_threads(threads, kProject);
  const double ms = time_ms([&] { listed = list_threads(threads, kProject).size(); });
  if (listed == 0) std::abort();
  return ms;
}

// The peer of the listing: every file of the folder read whole.
double read_ms(const fs::path& threads) {
  std::size_t read_bytes = 0;
  return time_ms([&] {
    for (const auto& e : fs::directory_iterator(threads)) read_bytes += tessa::util::read_file(e.path()).size();
  });
}

// `files` snapshots of `file_bytes`-byte files in one new session (ours), or the peer's synced copy
// of each file; prints the milliseconds of all of them.
double checkpoints_ms(const fs::path& work, bool peer_side, int files, std::size_t file_bytes) {
  const fs::path project = work / fmt::format("project-{}", file_bytes);
  if (!fs::exists(project)) {
    fs::create_directories(project);
    std::string text;
    while (text.size() < file_bytes) text += "int value = compute(42); // a line of source code\n";
    text.resize(file_bytes);
    for (int i = 0; i < files; ++i) plain_write(project / fmt::format("f{}.cpp", i), text, false);
  }
  const fs::path dir = work / "checkpoints", backup = work / "backup";
  fs::remove_all(dir);
  fs::remove_all(backup);
  fs::create_directories(backup);
  const auto session = fmt::format("bench-{}", file_bytes);
  if (peer_side)
    return time_ms([&] {
      for (int i = 0; i < files; ++i)
        plain_write(backup / fmt::format("f{}.cpp", i), tessa::util::read_file(project / fmt::format("f{}.cpp", i)),
                    true);
    });
  const double ms = time_ms([&] {
    for (int i = 0; i < files; ++i) write_checkpoint(dir, session, project / fmt::format("f{}.cpp", i));
  });
  const double restore = time_ms([&] { restore_run_checkpoint(dir, session); });
  std::fprintf(stderr, "record %.2f MB, restore %.1f ms\n", fs::file_size(dir / (session + ".json")) / 1048576.0,
               restore);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  const fs::path work = argc >= 3 ? argv[2] : "";
  if (mode == "make") {
    make_threads(work);
  } else if (mode == "list" || mode == "list-again") {
    std::printf("%.2f\n", list_ms(work / "threads", mode == "list-again"));
  } else if (mode == "read") {
    std::printf("%.2f\n", read_ms(work / "threads"));
  } else if ((mode == "checkpoints" || mode == "copies") && argc == 5) {
    std::printf("%.1f\n", checkpoints_ms(work, mode == "copies", std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10)));
  } else {
    std::fprintf(stderr,
                 "usage: %s make|list|list-again|read <work folder>\n"
                 "       %s checkpoints|copies <work folder> <files> <bytes per file>\n",
                 argv[0], argv[0]);
    return 2;
  }
  return 0;
}
