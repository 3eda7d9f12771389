// The chat thread store: one JSON file per chat in the threads folder, named
// "<project key>__<thread id>.json", written atomically with sorted keys and a two-space indent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tessa::workspace {

// One entry of the chat list.
struct ThreadSummary {
  std::string id;
  std::string title;
  std::uint64_t updated_ms = 0;
};

ordered_json summary_to_json(const ThreadSummary& summary);

// The app data folder / "threads", created with its parents.
std::filesystem::path threads_dir();

// The file-name key of a project: "global" for none or blank, else the path lower-cased with
// every character other than a-z and 0-9 turned into "_", cut to 120 characters.
std::string project_key(const std::optional<std::string>& project);

// Whether `id` is a non-empty text of ASCII letters, digits, "-" and "_".
bool valid_thread_id(std::string_view id);

// Throws "invalid thread id" unless valid_thread_id.
void check_thread_id(const std::string& id);

// The id of a chat object the page saves. Throws "thread has no id" unless it is an object with
// a string "id", and "invalid thread id" for an invalid one.
const std::string& saved_thread_id(const json& thread);

// The operations of the commands, on the given threads folder. A file belongs to a project
// only when its name carries the project's key and its stored "id" equals the id in its name.
std::vector<ThreadSummary> list_threads(const std::filesystem::path& dir, const std::optional<std::string>& project);
json load_thread(const std::filesystem::path& dir, const std::optional<std::string>& project, const std::string& id);
void save_thread(const std::filesystem::path& dir, const std::optional<std::string>& project, const json& thread);
void delete_thread(const std::filesystem::path& dir, const std::optional<std::string>& project, const std::string& id);
void rename_thread(const std::filesystem::path& dir, const std::optional<std::string>& project, const std::string& id,
                   const std::string& title);
// delete_all_threads answers the number of files deleted and, when asked, adds their ids to `deleted_ids`.
std::uint64_t delete_all_threads(const std::filesystem::path& dir, const std::optional<std::string>& project,
                                 std::vector<std::string>* deleted_ids = nullptr);

}  // namespace tessa::workspace
