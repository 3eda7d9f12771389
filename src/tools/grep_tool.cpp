#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/search_tools.h"
#include "tools/tree_walk.h"
#include "util/fd.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace tessa::tools {
namespace {

constexpr std::size_t kGrepMatches = 200;
constexpr int kGrepDepth = 12;
constexpr off_t kGrepMaxBytes = 1000000;
constexpr std::size_t kTextChars = 240;

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c; }
bool is_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// Finds the ASCII-case-insensitive occurrences of a lower-cased needle in a buffer. Candidates
// come from comparing the needle's first and last bytes against 16 positions at a time.
class Finder {
 public:
  explicit Finder(std::string_view needle) : needle_(needle) {
    const auto first = static_cast<unsigned char>(needle.front());
    const auto last = static_cast<unsigned char>(needle.back());
    first_ = _mm_set1_epi8(static_cast<char>(first));
    last_ = _mm_set1_epi8(static_cast<char>(last));
    first_mask_ = _mm_set1_epi8(is_lower_letter(first) ? 0x20 : 0);
    last_mask_ = _mm_set1_epi8(is_lower_letter(last) ? 0x20 : 0);
  }

  // The first occurrence at or after `from`, or npos.
  std::size_t find(std::string_view hay, std::size_t from) const {
    const std::size_t m = needle_.size();
    if (hay.size() < m) return std::string_view::npos;
    const std::size_t last_start = hay.size() - m;  // the last position a match can start at
    const char* p = hay.data();
    std::size_t i = from;
    while (i + 16 <= last_start + 1) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
      const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_mask_), first_),
                                        _mm_cmpeq_epi8(_mm_or_si128(b, last_mask_), last_));
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (bits) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
        if (middle_equal(p + at)) return at;
        bits &= bits - 1;
      }
      i += 16;
    }
    for (; i <= last_start; ++i)
      if (fold(static_cast<unsigned char>(p[i])) == static_cast<unsigned char>(needle_[0]) && middle_equal(p + i) &&
          fold(static_cast<unsigned char>(p[i + m - 1])) == static_cast<unsigned char>(needle_[m - 1]))
        return i;
    return std::string_view::npos;
  }

 private:
  bool middle_equal(const char* at) const {
    for (std::size_t k = 1; k + 1 < needle_.size(); ++k)
      if (fold(static_cast<unsigned char>(at[k])) != static_cast<unsigned char>(needle_[k])) return false;
    return true;
  }

  std::string needle_;
  __m128i first_, last_, first_mask_, last_mask_;
};

// Which files a globFilter admits: "*" all, "*.ext" by ending, anything else one exact path.
class FileFilter {
 public:
  explicit FileFilter(const std::optional<std::string>& filter) {
    if (!filter) return;
    active_ = true;
    std::string_view rest(*filter);
    while (rest.starts_with("./")) rest.remove_prefix(2);
    if (rest == "*") {
      active_ = false;
    } else if (rest.starts_with("*.")) {
      suffix_ = true;
      text_ = std::string(rest.substr(1));
    } else {
      text_ = std::string(rest);
    }
  }
  bool admits(std::string_view relative) const {
    if (!active_) return true;
    return suffix_ ? relative.ends_with(text_) : relative == text_;
  }

 private:
  bool active_ = false;
  bool suffix_ = false;
  std::string text_;
};

// One matching line: its number and its trimmed, cut text.
struct Hit {
  std::uint64_t line;
  std::string text;
};

// Reads a regular file of at most kGrepMaxBytes into `buffer`; false to skip the file. `dir_fd`
// is the folder holding `name`, or AT_FDCWD with `name` a full path.
bool read_small_file(int dir_fd, const char* name, std::string& buffer) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kGrepMaxBytes) {
    ::close(fd);
    return false;
  }
  // One byte more than its size shows a file that has grown past the limit since. A read that
  // gives less than asked once the measured size is in has met the end, so the usual file takes
  // one read; network and shared-folder file systems may give less per read before that.
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto want = size + 1;
  buffer.resize(want);
  std::size_t done = 0;
  bool ok = true;
  while (done < want) {
    const std::size_t asked = want - done;
    const ssize_t n = ::read(fd, buffer.data() + done, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked && done >= size) break;
  }
  ::close(fd);
  buffer.resize(done);
  return ok && done <= static_cast<std::size_t>(kGrepMaxBytes);
}

void add_hit(std::vector<Hit>& hits, std::uint64_t line_number, std::string_view line) {
  const std::string trimmed = util::trim(line);
  hits.push_back({line_number, std::string(util::cut_chars(trimmed, kTextChars))});
}

// The end of the line holding `at`'s content: before "\r\n", or at "\n", or at the end.
std::size_t content_end(std::string_view text, std::size_t line_feed) {
  if (line_feed == std::string_view::npos) return text.size();
  return (line_feed > 0 && text[line_feed - 1] == '\r') ? line_feed - 1 : line_feed;
}

// The matching lines of one file's text, at most kGrepMatches (no more can be answered).
// `finder` is null for the empty query, which every line matches.
void search_text(const Finder* finder, std::size_t query_size, std::string_view text, std::vector<Hit>& hits) {
  bool checked = false;
  auto valid = [&] {
    if (!checked) {
      checked = true;
      if (!util::is_valid_utf8(text)) return false;
    }
    return true;
  };
  if (!finder) {
    if (text.empty() || !valid()) return;
    std::uint64_t number = 0;
    std::size_t start = 0;
    while (start < text.size() && hits.size() < kGrepMatches) {
      const std::size_t nl = text.find('\n', start);
      add_hit(hits, ++number, text.substr(start, content_end(text, nl) - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return;
  }
  std::uint64_t number = 1;     // the line number at `counted`
  std::size_t counted = 0;      // line numbers are known up to here
  std::size_t line_start = 0;   // the start of the line holding `counted`
  std::size_t from = 0;
  while (hits.size() < kGrepMatches) {
    const std::size_t at = finder->find(text, from);
    if (at == std::string_view::npos) return;
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = content_end(text, nl);
    if (at + query_size > end) {  // runs past the line's content: not a match of this line
      from = at + 1;
      continue;
    }
    if (!valid()) return;  // a file that is not UTF-8 text is not searched
    while (counted < at) {
      const void* hit = std::memchr(text.data() + counted, '\n', at - counted);
      if (!hit) {
        counted = at;
        break;
      }
      counted = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
      line_start = counted;
      ++number;
    }
    add_hit(hits, number, text.substr(line_start, end - line_start));
    if (nl == std::string_view::npos) return;
    from = nl + 1;
  }
}

// An open folder shared by the queued files it holds; closed when the last of them is done.
using FolderRef = util::Fd;

// A run of consecutive files of the walk, searched by one worker: where to open them, their paths
// for the answer, and once searched their hits. A tree of small folders puts several folders in one
// batch, so that a worker is handed a batch of a few files rather than a folder of one or two.
struct Batch {
  struct File {
    std::shared_ptr<FolderRef> folder;  // null: the name is a full path
    std::string name;
    std::string relative;
  };
  std::vector<File> files;
  std::size_t size = 0;  // files[0, size) are this batch's (the rest is kept for its memory)
  std::vector<std::pair<std::size_t, Hit>> hits;  // (file index, hit)
  std::size_t new_folders = 0;  // folders first seen in this batch (each held open until it is taken)
  bool done = false;
};

// Searches the walk's files on a pool of threads. The walking thread queues the admitted files in
// batches under their walk position; workers search queued batches in any order; the walking
// thread takes the finished ones strictly in walk position, so the answer (hits, their order,
// the stop at kGrepMatches) is that of searching the files one after another. At most kWindow
// batches, from at most kMaxFolders folders, are queued or finished but not yet taken, which
// bounds memory and open descriptors (several searches may run at once).
class GrepPool {
 public:
  GrepPool(const Finder* finder, std::size_t query_size, unsigned workers)
      : finder_(finder), query_size_(query_size), slots_(kWindow) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers; with none the walking thread searches alone
      }
    }
  }
  GrepPool(const GrepPool&) = delete;
  GrepPool& operator=(const GrepPool&) = delete;
  ~GrepPool() { stop_workers(); }

  // Adds a file to the batch being filled; false once the answer is full (the walk stops).
  bool add(const std::shared_ptr<FolderRef>& folder, std::string_view name, const std::string& relative) {
    if (filling_.size >= kBatchFiles && !flush()) return false;
    if (filling_.files.size() <= filling_.size) filling_.files.emplace_back();
    auto& file = filling_.files[filling_.size++];
    if (folder && folder != last_folder_) ++filling_.new_folders;
    last_folder_ = folder;
    file.folder = folder;
    file.name.assign(name);
    file.relative = relative;
    return !full_seen_;
  }

  // Waits for the queued files and gives the answer.
  json finish() {
    flush();
    {
      std::unique_lock lock(mutex_);
      while (!full_ && taken_ < queued_) {
        take_finished(lock);
        if (!full_ && taken_ < queued_) finished_cv_.wait(lock);
      }
    }
    stop_workers();
    json result = {{"matches", std::move(matches_)}, {"ok", true}};
    if (full_) result["truncated"] = true;
    return result;
  }

 private:
  static constexpr std::size_t kWindow = 256;
  static constexpr std::size_t kMaxFolders = 128;
  static constexpr std::size_t kBatchFiles = 16;

  // Queues the batch being filled (swapped into a free slot); false once the answer is full.
  bool flush() {
    if (filling_.size == 0) return !full_seen_;
    std::unique_lock lock(mutex_);
    if (threads_.empty()) {
      // No worker could be started: search here.
      search_batch(filling_, buffer_);
      take(filling_);
    } else {
      take_finished(lock);
      const std::size_t new_folders = filling_.new_folders;
      auto room = [&] { return queued_ - taken_ < kWindow && (new_folders == 0 || folders_ + new_folders <= kMaxFolders); };
      while (!full_ && !room()) {
        take_finished(lock);
        if (!full_ && !room()) finished_cv_.wait(lock);
      }
      if (!full_) {
        Batch& slot = slots_[queued_ % kWindow];
        std::swap(slot, filling_);
        slot.hits.clear();
        folders_ += new_folders;
        slot.done = false;
        ++queued_;
        lock.unlock();
        queued_cv_.notify_one();
        lock.lock();
      }
    }
    for (std::size_t i = 0; i < filling_.size; ++i) filling_.files[i].folder.reset();
    filling_.size = 0;
    filling_.new_folders = 0;
    full_seen_ = full_;
    return !full_;
  }

  // Moves the finished batches at the front of the queue into the answer, in walk order.
  void take_finished(std::unique_lock<std::mutex>&) {
    while (!full_ && taken_ < queued_) {
      Batch& batch = slots_[taken_ % kWindow];
      if (!batch.done) return;
      folders_ -= batch.new_folders;
      take(batch);
      ++taken_;
    }
  }

  // Adds a searched batch's hits to the answer.
  void take(Batch& batch) {
    for (auto& [file, hit] : batch.hits) {
      matches_.push_back({{"file", batch.files[file].relative}, {"line", hit.line}, {"text", std::move(hit.text)}});
      if (matches_.size() >= kGrepMatches) {
        full_ = true;
        break;
      }
    }
    batch.hits.clear();
    for (std::size_t i = 0; i < batch.size; ++i) batch.files[i].folder.reset();
  }

  void search_batch(Batch& batch, std::string& buffer) const {
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < batch.size && batch.hits.size() < kGrepMatches; ++i) {
      const auto& file = batch.files[i];
      if (!read_small_file(file.folder ? file.folder->get() : AT_FDCWD, file.name.c_str(), buffer)) continue;
      hits.clear();
      search_text(finder_, query_size_, buffer, hits);
      for (Hit& hit : hits) batch.hits.emplace_back(i, std::move(hit));
    }
  }

  void work() {
    std::string buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_cv_.wait(lock, [this] { return stopping_ || full_ || claimed_ < queued_; });
      if (stopping_ || full_) return;
      Batch& batch = slots_[claimed_++ % kWindow];
      lock.unlock();
      search_batch(batch, buffer);
      lock.lock();
      batch.done = true;
      finished_cv_.notify_one();
    }
  }

  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  const Finder* finder_;
  const std::size_t query_size_;
  std::vector<Batch> slots_;
  Batch filling_;           // the walking thread's own
  bool full_seen_ = false;  // the walking thread's copy of full_
  std::string buffer_;      // the walking thread's, when it searches itself
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable queued_cv_, finished_cv_;
  std::size_t queued_ = 0, claimed_ = 0, taken_ = 0;
  std::size_t folders_ = 0;                   // folders first seen in batches queued and not yet taken
  std::shared_ptr<FolderRef> last_folder_;    // of the file added last (the walking thread's)
  bool full_ = false, stopping_ = false;
  json matches_ = json::array();
};

unsigned worker_count() {
  // Past about half the cores the threads mostly contend in the kernel (file table, page cache)
  // and slow the walk that feeds them.
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
}

}  // namespace

json grep_tool(const fs::path& search_folder, std::string_view query, const std::optional<std::string>& filter,
               const core::CancelFlag& cancel_flag) {
  const std::string lowered = util::ascii_lower(query);
  std::optional<Finder> finder;
  if (!lowered.empty()) finder.emplace(lowered);
  const FileFilter file_filter(filter);
  std::string start = search_folder.string();
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  const std::size_t below = start.size() + ((start.empty() || start.back() == '/') ? 0 : 1);
  GrepPool pool(finder ? &*finder : nullptr, lowered.size(), worker_count());
  std::string relative;
  // Admitted files go to the pool under their relative path (made valid UTF-8 for the answer).
  auto add = [&](const std::shared_ptr<FolderRef>& folder, std::string_view name) {
    if (!util::is_valid_utf8(relative)) relative = util::valid_utf8(relative);
    if (!file_filter.admits(relative)) return true;
    return pool.add(folder, name, relative);
  };
  struct stat st;
  if (::stat(start.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A file named as the folder to search is the walk's one entry; relative to itself its path is empty.
    add(nullptr, start);
  } else {
    // Queued files hold their folder open through a duplicate of the walk's descriptor, one per
    // run of entries from the same folder.
    int current_fd = -2;
    std::shared_ptr<FolderRef> current;
    walk_tree(start, kGrepDepth, [&](const WalkEntry& e) {
      if (e.dir_fd != current_fd) {
        current_fd = e.dir_fd;
        current.reset();
      }
      if (e.is_dir) return skipped_dir_name(e.name) ? WalkStep::SkipDir : WalkStep::Continue;
      if (!e.is_file) return WalkStep::Continue;
      relative.assign(e.path, below, std::string::npos);
      if (e.dir_fd == AT_FDCWD) return add(nullptr, e.path) ? WalkStep::Continue : WalkStep::Stop;
      if (!current) {
        const int fd = ::fcntl(e.dir_fd, F_DUPFD_CLOEXEC, 0);
        // Out of descriptors: the file is still searched, opened by its full path.
        if (fd < 0) return add(nullptr, e.path) ? WalkStep::Continue : WalkStep::Stop;
        current = std::make_shared<FolderRef>(fd);
      }
      return add(current, e.name) ? WalkStep::Continue : WalkStep::Stop;
    }, cancel_flag);
  }
  return pool.finish();
}

}  // namespace tessa::tools
