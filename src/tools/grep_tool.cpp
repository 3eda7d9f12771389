#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "tools/grep_text.h"
#include "tools/search_tools.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace tessa::tools {
namespace {

using grep_text::Finder;
using grep_text::Hit;
using grep_text::kGrepMatches;
using grep_text::read_small_file;
using grep_text::search_text;

constexpr int kGrepDepth = 12;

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
  bool active() const { return active_; }
  bool admits(std::string_view relative) const {
    if (!active_) return true;
    return suffix_ ? relative.ends_with(text_) : relative == text_;
  }

 private:
  bool active_ = false;
  bool suffix_ = false;
  std::string text_;
};


// A place in the walk: the entry's index in each folder from the start down (at most kGrepDepth
// levels, and one more for a file's index in its folder).
class WalkPosition {
 public:
  WalkPosition below(std::uint32_t index) const {
    WalkPosition p = *this;
    p.at_[p.size_++] = index;
    return p;
  }
  bool operator>(const WalkPosition& other) const {
    return std::lexicographical_compare(other.at_.begin(), other.at_.begin() + other.size_, at_.begin(),
                                        at_.begin() + size_);
  }

 private:
  std::array<std::uint32_t, kGrepDepth + 1> at_{};
  std::uint32_t size_ = 0;
};

// An open folder shared by the tasks that still need it; closed when the last of them is done.
using FolderRef = util::Fd;

// One folder of the walk: once listed, the entries the search keeps (admitted regular files, and
// folders to go into) in the order the file system lists them. Workers fill it; the collecting
// thread reads an entry once its flag says it is complete, and frees the folder once it has taken
// all of it.
struct Folder {
  struct Entry {
    std::uint32_t name_at = 0, name_len = 0;  // in `names`
    std::unique_ptr<Folder> folder;            // set for a folder to go into
    std::vector<Hit> hits;                     // a file's, once searched
  };
  std::string relative;  // the path below the start, ending in '/' (empty for the start)
  std::string name;      // the name to open it by, relative to its parent's descriptor
  int depth = 0;
  WalkPosition position;
  std::string names;  // the kept entries' names, each NUL-terminated
  std::vector<Entry> entries;
  std::unique_ptr<std::atomic<bool>[]> searched;  // per entry: a file's hits are in
  std::atomic<bool> listed{false};

  std::string_view entry_name(const Entry& e) const { return {names.data() + e.name_at, e.name_len}; }
};

// A piece of work: list a folder (open it by name below `fd`, or by its name alone when `fd` is
// null), or search its entries [begin, end), all files, opened below `fd`.
struct Task {
  Folder* folder;
  std::shared_ptr<FolderRef> fd;
  std::uint32_t begin = 0, end = 0;
  bool list = false;
  WalkPosition position;  // in the walk: the folder's, and for a search `begin`

  // Later in the walk than `other`: the heap of tasks gives the earliest first.
  bool operator<(const Task& other) const { return position > other.position; }
};

// Walks and searches a tree on a pool of threads, with the answer (hits, their order, the stop at
// kGrepMatches) that of one thread walking the folders depth-first in listing order and searching
// each file in turn. Every worker lists folders and searches runs of files, always taking the
// pending task earliest in the walk, so that the work the answer waits for is done first. The
// calling thread takes the finished entries strictly in walk order (doing pending tasks itself
// while it waits) and stops the workers at the kGrepMatches-th hit. Descriptors are held only by
// pending work, the folders near the workers' places in the walk, not by every folder listed
// ahead of the answer.
class GrepPool {
 public:
  GrepPool(const Finder* finder, std::size_t query_size, const FileFilter& filter, const core::CancelFlag& cancel)
      : finder_(finder), query_size_(query_size), filter_(filter), cancel_(cancel) {}
  GrepPool(const GrepPool&) = delete;
  GrepPool& operator=(const GrepPool&) = delete;
  ~GrepPool() { stop_workers(); }

  // Searches the folder `start` (opened following links) and gives the answer; throws "cancelled".
  json run(const std::string& start, unsigned workers) {
    root_.name = start.empty() ? "." : start;
    tasks_.push({&root_, nullptr, 0, 0, true, {}});
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    // With no worker started the collecting thread does all the work as it waits.
    const bool full = collect();
    stop_workers();
    json result = {{"matches", std::move(matches_)}, {"ok", true}};
    if (full) result["truncated"] = true;
    return result;
  }

 private:
  static constexpr std::size_t kRunFiles = 16;  // files searched as one task

  struct Scratch {
    std::string buffer;                 // file bytes
    std::vector<char> listing;          // getdents64 records
    std::string relative;
  };

  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  // Takes the entries in walk order into the answer; true once it holds kGrepMatches hits.
  bool collect() {
    std::vector<std::pair<Folder*, std::size_t>> path;  // the folders above `folder`, at their next entry
    Folder* folder = &root_;
    std::size_t i = 0;
    std::string relative;
    for (;;) {
      wait_for(folder, [&] { return folder->listed.load(std::memory_order_acquire); });
      if (i == folder->entries.size()) {
        if (path.empty()) return false;
        std::tie(folder, i) = path.back();
        path.pop_back();
        folder->entries[i - 1].folder.reset();  // all of it taken: free it
        release(folders_ahead_, 1);
        continue;
      }
      Folder::Entry& entry = folder->entries[i];
      if (entry.folder) {
        path.emplace_back(folder, i + 1);
        folder = entry.folder.get();
        i = 0;
        continue;
      }
      wait_for(folder, [&] { return folder->searched[i].load(std::memory_order_acquire); });
      if (!entry.hits.empty()) {
        release(hits_ahead_, entry.hits.size());
        relative.assign(folder->relative).append(folder->entry_name(entry));
        if (!util::is_valid_utf8(relative)) relative = util::valid_utf8(relative);
        for (Hit& hit : entry.hits) {
          matches_.push_back({{"file", relative}, {"line", hit.line}, {"text", std::move(hit.text)}});
          if (matches_.size() >= kGrepMatches) return true;
        }
      }
      ++i;
    }
  }

  // Waits until `done()` holds for an entry of `folder`, doing pending tasks meanwhile (the
  // earliest is usually the one waited for); throws "cancelled".
  template <typename Done>
  void wait_for(Folder* folder, Done done) {
    if (done()) return;
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (cancelled_ || cancelled()) {
        lock.unlock();
        stop_workers();
        fail("cancelled");
      }
      if (!tasks_.empty()) {
        run_one(lock, collector_scratch_);
        continue;
      }
      wanted_ = folder;
      collector_cv_.wait(lock, [&] { return done() || cancelled_ || !tasks_.empty(); });
      wanted_ = nullptr;
    }
  }

  // Takes the earliest pending task and does it, with `lock` released meanwhile. A listing's
  // earliest task is the walk's next step: this thread goes on with it.
  void run_one(std::unique_lock<std::mutex>& lock, Scratch& scratch) {
    Task task = tasks_.top();
    tasks_.pop();
    for (;;) {
      lock.unlock();
      std::vector<Task> next;
      const bool cancel = cancelled();
      if (!cancel) next = run_task(task, scratch);
      task.fd.reset();
      lock.lock();
      if (cancel) {
        cancelled_ = true;
        collector_cv_.notify_one();
        return;
      }
      for (std::size_t k = 1; k < next.size(); ++k) tasks_.push(std::move(next[k]));
      const std::size_t more = next.empty() ? 0 : next.size() - 1;
      for (std::size_t k = 0; k < std::min<std::size_t>(more, idle_); ++k) queued_cv_.notify_one();
      if (wanted_ && (wanted_ == task.folder || more > 0)) collector_cv_.notify_one();
      if (next.empty() || stopping_) return;
      task = std::move(next[0]);
    }
  }

  static constexpr std::size_t kFoldersAhead = 4096;
  static constexpr std::size_t kHitsAhead = 20 * kGrepMatches;

  bool too_far_ahead() const { return folders_ahead_.load() > kFoldersAhead || hits_ahead_.load() > kHitsAhead; }

  // The collector's side of the pause: a worker marks itself paused before it checks the counts
  // a last time, so that either it sees them lowered or this sees the mark (and wakes it).
  void release(std::atomic<std::size_t>& count, std::size_t n) {
    count.fetch_sub(n);
    if (paused_.load() && !too_far_ahead()) {
      std::lock_guard lock(mutex_);
      paused_.store(false);
      queued_cv_.notify_all();
    }
  }

  void work() {
    Scratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      bool wait = tasks_.empty();
      if (!wait && too_far_ahead()) {
        paused_.store(true);
        wait = too_far_ahead();
      }
      if (!wait) {
        run_one(lock, scratch);
        continue;
      }
      ++idle_;
      queued_cv_.wait(lock);
      --idle_;
    }
  }

  // Does one task; gives the tasks it makes, in walk order.
  std::vector<Task> run_task(Task& task, Scratch& scratch) {
    std::vector<Task> next;
    Folder& folder = *task.folder;
    if (!task.list) {
      for (std::uint32_t k = task.begin; k < task.end; ++k) {
        Folder::Entry& entry = folder.entries[k];
        if (!stopping_flag_.load(std::memory_order_relaxed)) {
          const auto text = read_small_file(task.fd->get(), folder.names.data() + entry.name_at, scratch.buffer);
          if (text) search_text(finder_, query_size_, *text, entry.hits);
          hits_ahead_.fetch_add(entry.hits.size(), std::memory_order_relaxed);
        }
        folder.searched[k].store(true, std::memory_order_release);
      }
      return next;
    }
    const bool top = &folder == &root_;
    const int fd = ::openat(task.fd ? task.fd->get() : AT_FDCWD, folder.name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
    task.fd.reset();
    if (fd >= 0) {
      auto ref = std::make_shared<FolderRef>(fd);
      if (!stopping_flag_.load(std::memory_order_relaxed)) list(folder, fd, scratch);
      folder.searched = std::make_unique<std::atomic<bool>[]>(folder.entries.size());
      std::size_t children = 0;
      // Runs of files become search tasks; folders, listing tasks.
      for (std::uint32_t k = 0; k < folder.entries.size();) {
        if (folder.entries[k].folder) {
          Folder* child = folder.entries[k].folder.get();
          next.push_back({child, ref, 0, 0, true, child->position});
          ++children;
          ++k;
          continue;
        }
        std::uint32_t end = k;
        while (end < folder.entries.size() && end - k < kRunFiles && !folder.entries[end].folder) ++end;
        next.push_back({&folder, ref, k, end, false, folder.position.below(k)});
        k = end;
      }
      folders_ahead_.fetch_add(children, std::memory_order_relaxed);
    }
    folder.listed.store(true, std::memory_order_release);
    return next;
  }

  // Reads the folder's listing into its kept entries.
  void list(Folder& folder, int fd, Scratch& scratch) {
    scratch.listing.resize(32768);
    for (;;) {
      const ssize_t n = ::getdents64(fd, scratch.listing.data(), scratch.listing.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(scratch.listing.data() + at);
        at += d->d_reclen;
        const char* c_name = d->d_name;
        if (c_name[0] == '.' && (c_name[1] == 0 || (c_name[1] == '.' && c_name[2] == 0))) continue;
        const std::string_view name(c_name);
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st;
          if (::fstatat(fd, c_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        std::unique_ptr<Folder> child;
        if (type == DT_DIR) {
          if (skipped_dir_name(name) || folder.depth + 1 >= kGrepDepth) continue;
          child = std::make_unique<Folder>();
          child->relative.assign(folder.relative).append(name).push_back('/');
          child->name.assign(name);
          child->depth = folder.depth + 1;
          child->position = folder.position.below(static_cast<std::uint32_t>(folder.entries.size()));
        } else if (type == DT_REG) {
          if (filter_.active()) {
            scratch.relative.assign(folder.relative).append(name);
            if (!util::is_valid_utf8(scratch.relative)) scratch.relative = util::valid_utf8(scratch.relative);
            if (!filter_.admits(scratch.relative)) continue;
          }
        } else {
          continue;
        }
        auto& entry = folder.entries.emplace_back();
        entry.name_at = static_cast<std::uint32_t>(folder.names.size());
        entry.name_len = static_cast<std::uint32_t>(name.size());
        entry.folder = std::move(child);
        folder.names.append(name).push_back('\0');
      }
    }
  }

  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      stopping_flag_.store(true, std::memory_order_relaxed);
    }
    queued_cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  const Finder* finder_;
  const std::size_t query_size_;
  const FileFilter& filter_;
  const core::CancelFlag& cancel_;
  Folder root_;
  Scratch collector_scratch_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable queued_cv_, collector_cv_;
  std::priority_queue<Task> tasks_;  // the earliest in the walk on top
  std::size_t idle_ = 0;            // workers waiting for a task
  // Listed folders and hits the collector has not taken yet: workers wait while there are too
  // many (a slow file early in the walk must not let them search the rest of a large tree into
  // memory); the collector, which never waits for them, wakes the paused workers.
  std::atomic<std::size_t> folders_ahead_{0}, hits_ahead_{0};
  std::atomic<bool> paused_{false};
  Folder* wanted_ = nullptr;        // the folder the collector waits on
  bool stopping_ = false, cancelled_ = false;
  std::atomic<bool> stopping_flag_{false};  // stopping_, read without the lock
  json matches_ = json::array();
};

// As many as ripgrep takes by default: listing and searching both scale until the kernel's
// per-process locks (descriptor table, page cache) dominate.
unsigned worker_count() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 12u);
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
  struct stat st;
  if (::stat(start.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A file named as the folder to search is the walk's one entry; relative to itself its path is empty.
    json matches = json::array();
    std::string buffer;
    std::vector<Hit> hits;
    if (file_filter.admits("")) {
      if (const auto text = read_small_file(AT_FDCWD, start.c_str(), buffer))
        search_text(finder ? &*finder : nullptr, lowered.size(), *text, hits);
    }
    for (Hit& hit : hits) matches.push_back({{"file", ""}, {"line", hit.line}, {"text", std::move(hit.text)}});
    json result = {{"matches", std::move(matches)}, {"ok", true}};
    if (hits.size() >= kGrepMatches) result["truncated"] = true;
    return result;
  }
  GrepPool pool(finder ? &*finder : nullptr, lowered.size(), file_filter, cancel_flag);
  return pool.run(start, worker_count());
}

}  // namespace tessa::tools
