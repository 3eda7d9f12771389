// The configuration fixed at build time: identity, window "main", the page's origin, the account
// service's domain (for the page's policy) and the updater's settings.
#pragma once

#include <string_view>

namespace tessa::config {

// Identity.
inline constexpr const char kProductName[] = "TESSARIVOLTA";
// The version (a semantic version), set by the build from the project's version.
const char* app_version();
inline constexpr const char kIdentifier[] = "com.pendrowik.tessarivolta";
inline constexpr const char kAuthors[] = "pendrowik-code";
inline constexpr const char kDescription[] = "TESSARIVOLTA - an AI agent studio that works in your project folders";
inline constexpr const char kPackageName[] = "tessarivolta";

// The page's origin: the embedded assets are served under this custom scheme and host.
inline constexpr const char kAppScheme[] = "tessa";
inline constexpr const char kAppOrigin[] = "tessa://localhost";

// Window "main", the one window the program declares (sizes in device-independent pixels).
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // an embedded asset, relative to the app origin
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool center;
  bool visible;    // false: created hidden, the page shows it once it has started
  bool resizable;
  bool decorations;
  bool drag_drop_enabled;  // false: dropped files reach the page as HTML drag-and-drop
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = "TESSARIVOLTA",
    .width = 1200,
    .height = 800,
    .min_width = 900,
    .min_height = 600,
    .center = true,
    .visible = false,
    .resizable = true,
    .decorations = true,
    .drag_drop_enabled = false,
};

// The hosted account service: every host under this domain is reachable from the page over https: and wss:.
// A build that names its account service gets that service's domain (TESSA_ACCOUNT_DOMAIN, set by the build).
#ifdef TESSA_ACCOUNT_DOMAIN
inline constexpr const char kAccountServiceDomain[] = TESSA_ACCOUNT_DOMAIN;
#else
inline constexpr const char kAccountServiceDomain[] = "tessarivolta-accounts.net";
#endif

// The updater: the feed's address and the minisign public key that every package must verify against are
// build settings (updater.h); the package this build is installed from is the program's archive.
inline constexpr const char kPackageKind[] = "tarball";

}  // namespace tessa::config
