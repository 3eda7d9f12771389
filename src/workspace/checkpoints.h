// Run checkpoints: the prior state of every file the agent changes in one chat session, kept
// as one JSON file per session, and the restore that undoes those changes when a run is cancelled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace tessa::workspace {

// One file's prior state. `content` is the text before the first change (null when nothing
// existed or the file was not UTF-8 text); `content_base64` holds the bytes of a file that was
// readable but not UTF-8 text, so that it can be restored too.
struct FileSnapshot {
  std::string absolute_path;
  bool existed = false;
  std::optional<std::string> content;
  std::optional<std::string> content_base64;
};

// The checkpoint of one session: one snapshot per path, in the order first recorded.
struct RunCheckpoint {
  std::string session_id;
  std::vector<FileSnapshot> snapshots;
};

// One path that a restore could not bring back, with the reason.
struct RestoreFailure {
  std::string path;
  std::string error;
};

// What a restore did: the number of paths acted on and the paths it could not restore.
struct RestoreOutcome {
  std::uint64_t count = 0;
  std::vector<RestoreFailure> failures;
};

// The record as written to disk (declared member order) and read back (any order, unknown
// members ignored, `content` optional). from_json throws core::DecodeError with the reader's texts.
ordered_json checkpoint_to_json(const RunCheckpoint& checkpoint);
RunCheckpoint checkpoint_from_json(const json& value);

// Throws "invalid session id" unless the id is non-empty ASCII letters, digits, "-" and "_".
void check_session_id(const std::string& session_id);

// The checkpoints folder: the app data folder / "checkpoints", else the per-user temporary
// folder / "checkpoints". Creates nothing beyond what the app data folder lookup creates.
std::filesystem::path checkpoints_dir();

// The session's checkpoint, or an empty one when it has no file yet. Errors: the system text
// of a failed read, the JSON reader's message of a damaged file.
RunCheckpoint read_run_checkpoint(const std::filesystem::path& dir, const std::string& session_id);

// Records the state of `absolute_path` before a change, unless the session recorded that path
// already (the first state wins). A path that does not exist records existed=false. The file
// is written atomically under the session's lock; a damaged checkpoint is moved aside
// ("<session>.json.damaged-<ms>") and a new record started.
void write_checkpoint(const std::filesystem::path& dir, const std::string& session_id,
                      const std::filesystem::path& absolute_path);

// Undoes the session's recorded changes, newest snapshot first: files that did not exist are
// deleted (a failed deletion is ignored and counted), the others get their recorded text or
// bytes back. A failed write is reported in `failures` and the restore goes on with the rest.
// Throws only when the checkpoint itself cannot be read. The checkpoint file is left unchanged.
RestoreOutcome restore_run_checkpoint(const std::filesystem::path& dir, const std::string& session_id);

// Deletes the session's checkpoint file (a missing file is not an error) under the session's lock.
// Errors: "invalid session id", the system's text of a failed deletion.
void delete_run_checkpoint(const std::filesystem::path& dir, const std::string& session_id);

// The checkpoint of a chat that was deleted: deleted now, unless `session_running` says a run of
// the session is still going; then it goes when that run ends (end_checkpoint_session), after the
// restore that Stop makes from it.
void delete_run_checkpoint_after_runs(const std::filesystem::path& dir, const std::string& session_id,
                                      const std::function<bool()>& session_running);

// The session's last run has ended: nothing of the session stays in memory, and a checkpoint
// whose chat was deleted meanwhile goes.
void end_checkpoint_session(const std::filesystem::path& dir, const std::string& session_id);

// How many checkpoint files have a lock in use at this moment.
std::size_t session_locks_in_use();

}  // namespace tessa::workspace
