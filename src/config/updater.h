// The updater: asks the feed whether a newer version exists, then downloads that version's package,
// verifies its minisign signature and replaces the installed program with the one in the package.
// Nothing is replaced unless every step before the replacement succeeded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/update_manifest.h"

namespace tessa::config {

struct UpdaterSettings {
  std::string endpoint;    // the feed's https address; empty: no feed, a check finds nothing
  std::string public_key;  // base64 of the minisign public-key file; empty: a check finds nothing
  std::string ca_file;     // when set, the only certificate authorities trusted for the feed and packages
  std::string kind;        // the installed package's kind, for the target "linux-x86_64-<kind>"
  std::string current_version;
  std::filesystem::path program;  // the installed program file that an update replaces
  // The longest a whole fetch may take, from connecting to the last byte.
  std::chrono::milliseconds feed_deadline = std::chrono::minutes(1);
  std::chrono::milliseconds download_deadline = std::chrono::minutes(30);
};

// The settings this build was made with (see the README): feed, key, package kind, the running version
// and the running program's file.
UpdaterSettings built_in_updater_settings();

// The file of the running program as it was when first asked (call early: an update replaces it).
const std::filesystem::path& running_program_file();

// Fetches the feed and reads it. None when no feed or key is configured or the feed's version is not
// newer. Throws tessa::Error when the feed cannot be fetched (plain http included) or read.
std::optional<UpdateOffer> check_for_update(const UpdaterSettings& settings);

// What a download reports while it runs. Each may be empty.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;  // the package has arrived; verifying and installing follow
};

// Downloads `offer`'s package, verifies it against the settings' key and replaces the program file
// atomically (a temporary file beside it, then a rename). Throws tessa::Error, with the program file
// untouched, when its folder cannot be written, the download fails, is cut short, passes its deadline,
// announces or reaches more than the size cap, or is cancelled ("the update download was cancelled",
// once `cancel` is set), the signature does not hold, or the package holds no program.
void download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer, const DownloadEvents& events,
                          const std::atomic<bool>* cancel = nullptr);

}  // namespace tessa::config
