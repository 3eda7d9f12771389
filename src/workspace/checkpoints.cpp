#include "workspace/checkpoints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json_fields.h"
#include "platform/known_folders.h"
#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"
#include "workspace/thread_store.h"

namespace tessa::workspace {
namespace {

namespace fs = std::filesystem;

fs::path checkpoint_path(const fs::path& dir, const std::string& session_id) {
  return dir / (session_id + ".json");
}

// One lock per checkpoint file, held across read-extend-write and across a restore. The
// subagents of one run record into the same session from several threads. A file's entry lives
// only while someone holds its lock, so sessions leave nothing behind once their runs end.
class SessionLocks {
 public:
  std::shared_ptr<std::mutex> of(const fs::path& file) {
    const std::string key = file.lexically_normal().string();
    std::lock_guard lock(mutex_);
    auto& entry = table_[key];
    if (auto held = entry.lock()) return held;
    std::shared_ptr<std::mutex> made(new std::mutex, [this, key](std::mutex* m) {
      {
        std::lock_guard lock(mutex_);
        const auto it = table_.find(key);
        if (it != table_.end() && it->second.expired()) table_.erase(it);
      }
      delete m;
    });
    entry = made;
    return made;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return table_.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> table_;
};

SessionLocks& session_locks() {
  static auto* locks = new SessionLocks();  // never destroyed: a lock may be let go during exit
  return *locks;
}

std::shared_ptr<std::mutex> session_lock(const fs::path& file) { return session_locks().of(file); }

bool something_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  const json* v = core::optional_field(object, key);
  if (v == nullptr) return std::nullopt;
  return core::read_string(*v);
}

FileSnapshot snapshot_from_json(const json& value) {
  if (!value.is_object()) throw core::type_error(value, "struct FileSnapshot");
  FileSnapshot s;
  s.absolute_path = core::read_string(core::required_field(value, "absolute_path"));
  s.existed = core::read_bool(core::required_field(value, "existed"));
  s.content = optional_text(value, "content");
  s.content_base64 = optional_text(value, "content_base64");
  return s;
}

// The state of a path before a change: its text, else its bytes (a file that is not UTF-8),
// else only whether anything is there (a folder, an unreadable file).
FileSnapshot take_snapshot(const fs::path& path, std::string path_text) {
  FileSnapshot s{std::move(path_text), false, std::nullopt, std::nullopt};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    try {
      auto bytes = util::read_file(path);
      s.existed = true;
      if (util::is_valid_utf8(bytes))
        s.content = std::move(bytes);
      else
        s.content_base64 = util::base64_encode(bytes);
      return s;
    } catch (const Error&) {
    }
  }
  s.existed = something_at(path);
  return s;
}

// A checkpoint file that was read but does not hold a checkpoint record.
class DamagedCheckpoint : public Error {
 public:
  using Error::Error;
};

// The largest checkpoint file that is read (it holds the recorded files' whole contents).
constexpr std::size_t kCheckpointFileLimit = std::size_t{1} << 30;

// The record a checkpoint file holds; a file that holds none is reported by name as damaged.
RunCheckpoint parse_record(const fs::path& file, const std::string& text) {
  try {
    return checkpoint_from_json(util::parse_json(text));
  } catch (const Error& e) {
    throw DamagedCheckpoint(fmt::format("the checkpoint file {} is damaged: {}", file.string(), e.what()));
  } catch (const core::DecodeError& e) {
    throw DamagedCheckpoint(fmt::format("the checkpoint file {} is damaged: {}", file.string(), e.what()));
  }
}

RunCheckpoint read_unlocked(const fs::path& dir, const std::string& session_id) {
  const auto file = checkpoint_path(dir, session_id);
  if (!something_at(file)) return {session_id, {}};
  return parse_record(file, util::read_file(file, kCheckpointFileLimit));
}

ordered_json snapshot_to_json(const FileSnapshot& s) {
  ordered_json item = ordered_json::object();
  item["absolute_path"] = s.absolute_path;
  item["existed"] = s.existed;
  item["content"] = s.content ? ordered_json(*s.content) : ordered_json(nullptr);
  if (s.content_base64) item["content_base64"] = *s.content_base64;
  return item;
}

// A checkpoint as this process last wrote it: the file's exact text and the recorded paths.
// Recording a snapshot then costs a read and a compare of the file instead of a parse and a
// full serialisation; the text is only trusted while the file still holds it byte for byte.
struct RecordText {
  std::string text;
  std::unordered_set<std::string> paths;
};

RecordText record_text(const RunCheckpoint& checkpoint) {
  RecordText out{util::dump_pretty(checkpoint_to_json(checkpoint)), {}};
  for (const auto& s : checkpoint.snapshots) out.paths.insert(s.absolute_path);
  return out;
}

// The few most recently written records, by file. Entries are taken out and put back under the
// session's lock, so two threads never use one entry at once.
class RecordCache {
 public:
  std::optional<RecordText> take(const std::string& file) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != file) continue;
      RecordText out = std::move(it->second);
      entries_.erase(it);
      return out;
    }
    return std::nullopt;
  }

  void put(const std::string& file, RecordText record) {
    std::lock_guard lock(mutex_);
    entries_.emplace_front(file, std::move(record));
    while (entries_.size() > kEntries) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kEntries = 4;
  std::mutex mutex_;
  std::list<std::pair<std::string, RecordText>> entries_;
};

RecordCache& record_cache() {
  static RecordCache cache;
  return cache;
}

// Sessions whose chat was deleted while a run of theirs was still ending; their checkpoint goes
// when that run has ended (its Stop restores from it first).
class PendingDeletions {
 public:
  void add(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    sessions_.insert(session_id);
  }
  bool take(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    return sessions_.erase(session_id) > 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> sessions_;
};

PendingDeletions& pending_deletions() {
  static PendingDeletions pending;
  return pending;
}

// The session's record as text, from the cache when the file still holds exactly the cached
// text. A record that cannot be read as a checkpoint is moved aside and a new one started.
RecordText load_record(const fs::path& file, const std::string& session_id) {
  auto cached = record_cache().take(file.string());
  if (!something_at(file)) return record_text({session_id, {}});
  const auto text = util::read_file(file, kCheckpointFileLimit);
  if (cached && cached->text == text) return std::move(*cached);
  try {
    return record_text(parse_record(file, text));
  } catch (const DamagedCheckpoint&) {
    // A damaged record must not block the session's file tools: keep it aside and start anew.
    util::move_aside(file);
    return record_text({session_id, {}});
  }
}

// Adds one snapshot to the record's text exactly as a full serialisation would write it: the
// element goes before the closing "\n  ]\n}", indented by two levels.
void append_snapshot(RecordText& record, const std::string& session_id, const FileSnapshot& snapshot) {
  static constexpr std::string_view kEnd = "\n  ]\n}";
  if (record.paths.empty()) {
    record.text = util::dump_pretty(checkpoint_to_json({session_id, {snapshot}}));
  } else {
    // The writer escapes line feeds inside strings, so every line feed of the text is structural.
    const std::string item = util::dump_pretty(snapshot_to_json(snapshot));
    std::string indented = ",\n    ";
    indented.reserve(item.size() + item.size() / 8 + 8);
    for (char c : item) {
      indented.push_back(c);
      if (c == '\n') indented += "    ";
    }
    record.text.insert(record.text.size() - kEnd.size(), indented);
  }
  record.paths.insert(snapshot.absolute_path);
}

// Writes a file's recorded content back, creating missing parent folders.
void write_back(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) fail(system_error_text(ec.value()));
  }
  util::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd || !util::write_all(fd.get(), bytes)) fail(last_system_error());
  if (const int err = fd.close()) fail(system_error_text(err));
}

}  // namespace

ordered_json checkpoint_to_json(const RunCheckpoint& checkpoint) {
  ordered_json snapshots = ordered_json::array();
  for (const auto& s : checkpoint.snapshots) snapshots.push_back(snapshot_to_json(s));
  ordered_json out = ordered_json::object();
  out["session_id"] = checkpoint.session_id;
  out["snapshots"] = std::move(snapshots);
  return out;
}

RunCheckpoint checkpoint_from_json(const json& value) {
  if (!value.is_object()) throw core::type_error(value, "struct RunCheckpoint");
  RunCheckpoint c;
  c.session_id = core::read_string(core::required_field(value, "session_id"));
  const auto& snapshots = core::required_field(value, "snapshots");
  if (!snapshots.is_array()) throw core::type_error(snapshots, "a sequence");
  for (const auto& s : snapshots) c.snapshots.push_back(snapshot_from_json(s));
  return c;
}

void check_session_id(const std::string& session_id) {
  if (!valid_thread_id(session_id)) fail("invalid session id");
}

fs::path checkpoints_dir() {
  try {
    return platform::app_data_dir() / "checkpoints";
  } catch (const Error&) {
    return platform::user_temp_dir() / "checkpoints";
  }
}

RunCheckpoint read_run_checkpoint(const fs::path& dir, const std::string& session_id) {
  check_session_id(session_id);
  auto lock = session_lock(checkpoint_path(dir, session_id));
  std::lock_guard guard(*lock);
  return read_unlocked(dir, session_id);
}

void write_checkpoint(const fs::path& dir, const std::string& session_id, const fs::path& absolute_path) {
  check_session_id(session_id);
  const auto file = checkpoint_path(dir, session_id);
  auto lock = session_lock(file);
  std::lock_guard guard(*lock);
  util::create_private_dirs(dir);
  RecordText record = load_record(file, session_id);
  // Paths are stored as text with invalid UTF-8 replaced; compare in that form, so that a name
  // that is not UTF-8 is still recorded only once.
  std::string key = util::valid_utf8(absolute_path.string());
  if (!record.paths.count(key)) {
    append_snapshot(record, session_id, take_snapshot(absolute_path, std::move(key)));
    util::write_file_atomic(file, record.text);
  }
  record_cache().put(file.string(), std::move(record));
}

RestoreOutcome restore_run_checkpoint(const fs::path& dir, const std::string& session_id) {
  check_session_id(session_id);
  auto lock = session_lock(checkpoint_path(dir, session_id));
  std::lock_guard guard(*lock);
  util::create_private_dirs(dir);
  const auto checkpoint = read_unlocked(dir, session_id);
  RestoreOutcome outcome;
  for (auto it = checkpoint.snapshots.rbegin(); it != checkpoint.snapshots.rend(); ++it) {
    const fs::path path = it->absolute_path;
    if (!it->existed) {
      if (!something_at(path)) continue;
      ::unlink(path.c_str());  // a folder put there later cannot go; it still counts as handled
      ++outcome.count;
      continue;
    }
    std::optional<std::string> bytes = it->content;
    if (!bytes && it->content_base64) bytes = util::base64_decode(*it->content_base64);
    if (!bytes) continue;
    try {
      write_back(path, *bytes);
      ++outcome.count;
    } catch (const Error& e) {
      outcome.failures.push_back({it->absolute_path, e.what()});
    }
  }
  return outcome;
}

void delete_run_checkpoint(const fs::path& dir, const std::string& session_id) {
  check_session_id(session_id);
  const auto file = checkpoint_path(dir, session_id);
  auto lock = session_lock(file);
  std::lock_guard guard(*lock);
  record_cache().take(file.string());
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail(last_system_error());
}

void delete_run_checkpoint_after_runs(const fs::path& dir, const std::string& session_id,
                                      const std::function<bool()>& session_running) {
  check_session_id(session_id);
  pending_deletions().add(session_id);
  // A run that ended before this point found nothing to take; one that ends later takes it.
  if (!session_running() && pending_deletions().take(session_id)) delete_run_checkpoint(dir, session_id);
}

void end_checkpoint_session(const fs::path& dir, const std::string& session_id) {
  record_cache().take(checkpoint_path(dir, session_id).string());
  if (pending_deletions().take(session_id)) {
    try {
      delete_run_checkpoint(dir, session_id);
    } catch (const Error&) {
      // the file stays; the chat is gone either way
    }
  }
}

std::size_t session_locks_in_use() { return session_locks().size(); }

}  // namespace tessa::workspace
