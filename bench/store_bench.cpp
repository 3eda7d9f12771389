// Costs of the chat store and the run checkpoints, each beside a plain peer timed in the same run.
// Usage: store_bench <work folder>. The folder keeps the saved chats in threads/ afterwards, for
// the out-of-process listing peer of store.sh.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/json.h"
#include "workspace/checkpoints.h"
#include "workspace/thread_store.h"

namespace fs = std::filesystem;
using tessa::json;
using namespace tessa::workspace;

namespace {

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

void bench_threads(const fs::path& work) {
  constexpr int kChats = 200;
  const fs::path threads = work / "threads", peer = work / "peer";
  fs::create_directories(threads);
  fs::create_directories(peer);
  const std::optional<std::string> project = std::string("/home/me/site");
  std::size_t bytes = 0;
  double ours = 0, plain = 0, synced = 0;
  for (int i = 0; i < kChats; ++i) {  // made one at a time: 200 documents of 1 MB would need a lot of memory
    const json chat = make_chat(i, 1 << 20);
    const std::string text = tessa::util::dump_pretty(chat);
    bytes = text.size();
    ours += time_ms([&] { save_thread(threads, project, chat); });
    plain += time_ms([&] { plain_write(peer / fmt::format("p{}.json", i), tessa::util::dump_pretty(chat), false); });
    synced += time_ms([&] { plain_write(peer / fmt::format("p{}.json", i), tessa::util::dump_pretty(chat), true); });
  }
  std::size_t listed = 0;
  list_threads(threads, project);  // warm the page cache for both
  const double list = time_ms([&] { listed = list_threads(threads, project).size(); });
  std::size_t read_bytes = 0;
  const double raw = time_ms([&] {
    for (const auto& e : fs::directory_iterator(threads)) read_bytes += tessa::util::read_file(e.path()).size();
  });
  std::size_t parsed = 0;
  const double parse_only = time_ms([&] {
    for (const auto& e : fs::directory_iterator(threads)) parsed += json::parse(tessa::util::read_file(e.path())).size();
  });
  std::printf("chats: %d of %.2f MB each\n", kChats, bytes / 1048576.0);
  std::printf("  save_thread (sorted dump + atomic write, fsync)  %8.2f ms/chat\n", ours / kChats);
  std::printf("  peer: same dump, in-place write, no fsync         %8.2f ms/chat\n", plain / kChats);
  std::printf("  peer: same dump, in-place write + fsync           %8.2f ms/chat\n", synced / kChats);
  std::printf("  list_threads of %zu chats                         %8.2f ms (%.2f ms/chat)\n", listed, list,
              list / kChats);
  std::printf("  peer: read the same %.0f MB from disk (cached)     %8.2f ms   ratio list : read = %.2f\n",
              read_bytes / 1048576.0, raw, list / raw);
  std::printf("  peer: read + nlohmann parse of the same files     %8.2f ms (%.2f ms/chat)\n", parse_only,
              parse_only / kChats);
  fs::remove_all(peer);
}

void bench_checkpoints(const fs::path& work, int files, std::size_t file_bytes) {
  const fs::path project = work / fmt::format("project-{}", file_bytes), dir = work / "checkpoints",
                 backup = work / "backup";
  fs::create_directories(project);
  fs::create_directories(backup);
  std::string text;
  while (text.size() < file_bytes) text += "int value = compute(42); // a line of source code\n";
  text.resize(file_bytes);
  for (int i = 0; i < files; ++i) plain_write(project / fmt::format("f{}.cpp", i), text, false);
  const auto session = fmt::format("bench-{}", file_bytes);

  const double ours = time_ms([&] {
    for (int i = 0; i < files; ++i) write_checkpoint(dir, session, project / fmt::format("f{}.cpp", i));
  });
  // The peer: the simplest durable snapshot, one synced copy per file.
  const double peer = time_ms([&] {
    for (int i = 0; i < files; ++i)
      plain_write(backup / fmt::format("f{}.cpp", i), tessa::util::read_file(project / fmt::format("f{}.cpp", i)),
                  true);
  });
  const double restore = time_ms([&] { restore_run_checkpoint(dir, session); });
  std::printf("checkpoints: %d snapshots of %zu-byte files in one session (record %.2f MB)\n", files, file_bytes,
              fs::file_size(dir / (session + ".json")) / 1048576.0);
  std::printf("  write_checkpoint, all %d                          %8.1f ms (%.2f ms each)\n", files, ours,
              ours / files);
  std::printf("  peer: synced copy of each file                    %8.1f ms (%.2f ms each)\n", peer, peer / files);
  std::printf("  restore_run_checkpoint of the %d                  %8.1f ms\n", files, restore);
  fs::remove_all(backup);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <work folder>\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  bench_threads(work);
  bench_checkpoints(work, 300, 4096);
  bench_checkpoints(work, 300, 32768);
  return 0;
}
