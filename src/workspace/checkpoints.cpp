#include "workspace/checkpoints.h"

#include "util/error.h"

namespace tessa::workspace {

ordered_json checkpoint_to_json(const RunCheckpoint&) { return nullptr; }
RunCheckpoint checkpoint_from_json(const json&) { return {}; }
void check_session_id(const std::string&) {}
std::filesystem::path checkpoints_dir() { return {}; }
RunCheckpoint read_run_checkpoint(const std::filesystem::path&, const std::string& session_id) {
  return {session_id, {}};
}
void write_checkpoint(const std::filesystem::path&, const std::string&, const std::filesystem::path&) {}
RestoreOutcome restore_run_checkpoint(const std::filesystem::path&, const std::string&) { return {}; }

}  // namespace tessa::workspace
