#include "workspace/thread_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/json_fields.h"
#include "platform/known_folders.h"
#include "util/atomic_file.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::workspace {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyLength = 120;
constexpr std::size_t kTitleLength = 120;

fs::path thread_path(const fs::path& dir, const std::optional<std::string>& project, const std::string& id) {
  return dir / fmt::format("{}__{}.json", project_key(project), id);
}

// A chat file as large as the store reads; a chat that would be written larger is refused, so that
// every file the store writes can be read back.
constexpr std::size_t kThreadFileLimit = util::kReadFileDefaultLimit;

// The stored chat of a file. A file that holds no JSON is reported by name as damaged; it stays
// where it is.
json read_stored(const fs::path& path) {
  const std::string text = util::read_file(path, kThreadFileLimit);
  try {
    return util::parse_json(text);
  } catch (const Error& e) {
    fail(fmt::format("the chat file {} is damaged: {}", path.string(), e.what()));
  }
}

void write_thread_file(const fs::path& path, const json& value) {
  std::string text;
  try {
    text = util::dump_pretty_within(value, kThreadFileLimit);
  } catch (const Error& e) {
    fail(fmt::format("the chat is too large to store ({})", e.what()));
  }
  util::write_file_atomic(path, text);
}

// The id a file name carries for this prefix, or none when the name is not a thread file of it.
std::optional<std::string> id_in_name(const std::string& name, const std::string& prefix) {
  static const std::string suffix = ".json";
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// A parsed thread file belongs to the project only when it stores the id its name carries:
// the key of one project may be a prefix of another's ("c__a" and "c__a__b").
bool stores_id(const json& value, const std::string& id) {
  if (!value.is_object()) return false;
  auto it = value.find("id");
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// The listing's fields of a chat that stores `id`, from the whole parsed file.
std::optional<ThreadSummary> summary_of(const json& value, const std::string& id) {
  if (!stores_id(value, id)) return std::nullopt;
  ThreadSummary summary{id, "New chat", 0};
  if (auto t = value.find("title"); t != value.end() && t->is_string()) summary.title = *t;
  summary.updated_ms = core::count_member(value, "updatedMs");
  return summary;
}

// Listing reads many large chats for three fields: simdjson validates the whole text several
// times faster than building it as a document, and only those fields are taken out. Any text it
// does not take (not JSON, nested too deep, an integer beyond 64 bits) goes through the full
// parse, so the answer is the same.
class SummaryReader {
 public:
  std::optional<ThreadSummary> read(const fs::path& path, const std::string& id) {
    std::string_view text;
    try {
      text = buffer_.read(path, kThreadFileLimit);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (auto fast = scan(text, id)) return *fast;
    try {
      return summary_of(util::parse_json(text), id);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  static constexpr std::size_t kMaxDepth = util::kMaxJsonDepth;

  // The summary, none for a chat of another id; unset when the text needs the full parse.
  std::optional<std::optional<ThreadSummary>> scan(std::string_view text, const std::string& id) {
    if (parser_.capacity() < text.size() || parser_.max_depth() != kMaxDepth) {
      if (parser_.allocate(text.size(), kMaxDepth) != simdjson::SUCCESS) return std::nullopt;
    }
    simdjson::dom::element doc;
    // The buffer holds simdjson's padding after the text, so the parse needs no copy of it.
    if (parser_.parse(text.data(), text.size(), false).get(doc) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::object object;
    if (doc.get_object().get(object) != simdjson::SUCCESS) return std::optional<ThreadSummary>();
    // The last member of a name counts, as in the full parse.
    simdjson::dom::element stored_id, title, updated;
    bool has_id = false, has_title = false, has_updated = false;
    for (const auto field : object) {
      if (field.key == "id") {
        stored_id = field.value;
        has_id = true;
      } else if (field.key == "title") {
        title = field.value;
        has_title = true;
      } else if (field.key == "updatedMs") {
        updated = field.value;
        has_updated = true;
      }
    }
    std::string_view stored;
    if (!has_id || stored_id.get_string().get(stored) != simdjson::SUCCESS || stored != id)
      return std::optional<ThreadSummary>();
    ThreadSummary summary{id, "New chat", 0};
    std::string_view title_text;
    if (has_title && title.get_string().get(title_text) == simdjson::SUCCESS) summary.title = std::string(title_text);
    if (has_updated) {
      std::uint64_t u = 0;
      std::int64_t i = 0;
      if (updated.is_uint64() && updated.get_uint64().get(u) == simdjson::SUCCESS)
        summary.updated_ms = u;
      else if (updated.is_int64() && updated.get_int64().get(i) == simdjson::SUCCESS && i >= 0)
        summary.updated_ms = static_cast<std::uint64_t>(i);
    }
    return std::optional<ThreadSummary>(std::move(summary));
  }

  util::ReadBuffer buffer_{simdjson::SIMDJSON_PADDING};
  simdjson::dom::parser parser_;
};

// What the listings keep of each chat file they have read, by path: the file's identity, size and
// times, the id it was read for (a name can carry different ids for look-alike project keys), and
// its listing fields (none for a file that is not a chat of that id).
// A file is read again once any of these has changed, or once the store itself has written or
// removed it.
class SummaryCache {
 public:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
             mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
  };

  static std::optional<Stamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }

  // The kept fields of a file with this stamp read for `id`; unset when the file must be read.
  std::optional<std::optional<ThreadSummary>> find(const std::string& path, const std::string& id,
                                                   const Stamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(path);
    if (it == kept_.end() || !(it->second.stamp == stamp) || it->second.id != id) return std::nullopt;
    return it->second.summary;
  }

  // Drops what is kept of a file the store has written or removed: a file written again within the
  // clock's tick, with the same size and a reused inode number, would otherwise look unchanged. A
  // listing that stamped its files before this keeps nothing of what it read.
  void forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    kept_.erase(path);
    ++writes_;
  }

  // The count of forgets so far, taken by a listing before it stamps its files.
  std::uint64_t writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  void keep(const std::string& path, const std::string& id, const Stamp& stamp,
            const std::optional<ThreadSummary>& summary, std::uint64_t writes_before) {
    std::lock_guard lock(mutex_);
    if (writes_ != writes_before) return;
    if (kept_.size() >= kLimit) kept_.clear();
    kept_[path] = {stamp, id, summary};
  }

 private:
  static constexpr std::size_t kLimit = 20000;
  struct Entry {
    Stamp stamp;
    std::string id;
    std::optional<ThreadSummary> summary;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> kept_;
  std::uint64_t writes_ = 0;
};

SummaryCache& summary_cache() {
  static SummaryCache cache;
  return cache;
}

// The thread files of a project in folder order, each with its path and listing fields.
struct OwnedFile {
  fs::path path;
  ThreadSummary summary;
};

// Files read on more threads than one once there are this many to read.
constexpr std::size_t kParallelReads = 8;

std::vector<OwnedFile> owned_files(fs::directory_iterator it, const std::optional<std::string>& project) {
  const std::string prefix = project_key(project) + "__";
  struct Candidate {
    fs::path path;
    std::string id;
    std::optional<SummaryCache::Stamp> stamp;
    std::optional<ThreadSummary> summary;
    bool known = false;
  };
  std::vector<Candidate> candidates;
  const std::uint64_t writes_before = summary_cache().writes();
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = util::valid_utf8(it->path().filename().string());
    auto id = id_in_name(name, prefix);
    if (!id) continue;
    Candidate c{it->path(), std::move(*id), SummaryCache::stamp_of(it->path()), std::nullopt, false};
    if (c.stamp) {
      if (auto kept = summary_cache().find(c.path.string(), c.id, *c.stamp)) {
        c.summary = std::move(*kept);
        c.known = true;
      }
    }
    candidates.push_back(std::move(c));
  }
  // The files not kept from an earlier listing are read, on a few threads when there are many.
  std::vector<Candidate*> unread;
  for (auto& c : candidates)
    if (!c.known) unread.push_back(&c);
  std::atomic<std::size_t> next{0};
  auto read_some = [&] {
    SummaryReader reader;
    for (std::size_t i; (i = next.fetch_add(1)) < unread.size();) {
      Candidate& c = *unread[i];
      c.summary = reader.read(c.path, c.id);
      if (c.stamp) summary_cache().keep(c.path.string(), c.id, *c.stamp, c.summary, writes_before);
    }
  };
  std::vector<std::thread> helpers;
  if (unread.size() >= kParallelReads) {
    const unsigned more = std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (unsigned i = 0; i < more; ++i) {
      try {
        helpers.emplace_back(read_some);
      } catch (const std::system_error&) {
        break;  // fewer helpers
      }
    }
  }
  read_some();
  for (auto& t : helpers) t.join();
  std::vector<OwnedFile> out;
  for (auto& c : candidates)
    if (c.summary) out.push_back({std::move(c.path), std::move(*c.summary)});
  return out;
}

}  // namespace

ordered_json summary_to_json(const ThreadSummary& summary) {
  ordered_json out = ordered_json::object();
  out["id"] = summary.id;
  out["title"] = summary.title;
  out["updated_ms"] = summary.updated_ms;
  return out;
}

fs::path threads_dir() {
  auto dir = platform::app_data_dir() / "threads";
  util::create_private_dirs(dir);
  return dir;
}

std::string project_key(const std::optional<std::string>& project) {
  if (!project || util::trim(*project).empty()) return "global";
  std::string_view text = *project;
  if (text.size() >= 4 && text.substr(0, 4) == "\\\\?\\") text.remove_prefix(4);
  std::string key;
  for (std::size_t i = 0; i < text.size() && key.size() < kKeyLength;) {
    // A character outside ASCII becomes one "_".
    const char32_t c = util::next_char(text, i);
    if (c >= 'A' && c <= 'Z')
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      key.push_back(static_cast<char>(c));
    else
      key.push_back('_');
  }
  return key;
}

bool valid_thread_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

void check_thread_id(const std::string& id) {
  if (!valid_thread_id(id)) fail("invalid thread id");
}

std::vector<ThreadSummary> list_threads(const fs::path& dir, const std::optional<std::string>& project) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  std::vector<ThreadSummary> out;
  for (auto& file : owned_files(std::move(it), project)) out.push_back(std::move(file.summary));
  std::stable_sort(out.begin(), out.end(),
                   [](const ThreadSummary& a, const ThreadSummary& b) { return a.updated_ms > b.updated_ms; });
  return out;
}

json load_thread(const fs::path& dir, const std::optional<std::string>& project, const std::string& id) {
  check_thread_id(id);
  return read_stored(thread_path(dir, project, id));
}

const std::string& saved_thread_id(const json& thread) {
  if (!thread.is_object()) fail("thread has no id");
  auto it = thread.find("id");
  if (it == thread.end() || !it->is_string()) fail("thread has no id");
  const auto& id = it->get_ref<const std::string&>();
  check_thread_id(id);
  return id;
}

void save_thread(const fs::path& dir, const std::optional<std::string>& project, const json& thread) {
  const auto path = thread_path(dir, project, saved_thread_id(thread));
  write_thread_file(path, thread);
  summary_cache().forget(path.string());
}

void delete_thread(const fs::path& dir, const std::optional<std::string>& project, const std::string& id) {
  check_thread_id(id);
  const auto path = thread_path(dir, project, id);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  const bool removed = ::unlink(path.c_str()) == 0;
  summary_cache().forget(path.string());
  if (!removed) fail(last_system_error());
}

void rename_thread(const fs::path& dir, const std::optional<std::string>& project, const std::string& id,
                   const std::string& title) {
  check_thread_id(id);
  const auto path = thread_path(dir, project, id);
  json stored = read_stored(path);
  const auto trimmed = util::trim(title);
  if (trimmed.empty()) fail("title is empty");
  if (!stored.is_null() && !stored.is_object()) fail("the stored chat is not an object");
  stored["title"] = std::string(util::cut_chars(trimmed, kTitleLength));
  write_thread_file(path, stored);
  summary_cache().forget(path.string());
}

std::uint64_t delete_all_threads(const fs::path& dir, const std::optional<std::string>& project,
                                 std::vector<std::string>* deleted_ids) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) fail(system_error_text(ec.value()));
  std::uint64_t count = 0;
  for (const auto& file : owned_files(std::move(it), project)) {
    if (::unlink(file.path.c_str()) != 0) continue;
    summary_cache().forget(file.path.string());
    ++count;
    if (deleted_ids != nullptr) deleted_ids->push_back(file.summary.id);
  }
  return count;
}

}  // namespace tessa::workspace
