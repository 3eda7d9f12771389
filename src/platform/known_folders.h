// Where the program keeps its files on Linux.
#pragma once

#include <filesystem>

namespace tessa::platform {

// The application identifier; names the data folders and the keyring entries.
inline constexpr const char* kIdentifier = "com.pendrowik.tessarivolta";

// $HOME, else ".".
std::filesystem::path home_dir();

// $XDG_DATA_HOME (default $HOME/.local/share) / identifier, created 0700 when missing. Throws
// tessa::Error "no app data dir" when neither variable is set, or the system's text when it cannot be made.
std::filesystem::path app_data_dir();

// $XDG_CACHE_HOME (default $HOME/.cache) / identifier, created 0700 when missing (web views' data);
// fails as app_data_dir does.
std::filesystem::path local_data_dir();

// The per-user temporary folder: $XDG_RUNTIME_DIR/tessarivolta, else $TMPDIR (default /tmp)/tessarivolta-<uid>;
// created 0700; refused (tessa::Error) when another user owns it.
std::filesystem::path user_temp_dir();

}  // namespace tessa::platform
