// Where the program keeps its files on Linux.
#pragma once

#include <filesystem>

namespace tessa::platform {

// The application identifier; names the data folders and the keyring entries.
inline constexpr const char* kIdentifier = "com.pendrowik.tessarivolta";

// $HOME, else ".".
std::filesystem::path home_dir();

// $XDG_DATA_HOME (default ~/.local/share) / identifier, created 0700 when missing.
std::filesystem::path app_data_dir();

// $XDG_CACHE_HOME (default ~/.cache) / identifier, created 0700 when missing (web views' data).
std::filesystem::path local_data_dir();

// The per-user temporary folder: $XDG_RUNTIME_DIR/tessarivolta, else $TMPDIR (default /tmp)/tessarivolta-<uid>;
// created 0700; refused (tessa::Error) when another user owns it.
std::filesystem::path user_temp_dir();

}  // namespace tessa::platform
