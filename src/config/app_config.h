// The configuration fixed at build time: identity, window "main", the page's origin, the account
// service's domain (for the page's policy) and the updater's settings.
#pragma once

#include <string_view>

namespace tessa::config {

// Identity.
inline constexpr const char kProductName[] = "TESSARIVOLTA";
inline constexpr const char kVersion[] = "0.1.21";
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

// The updater: the feed's one endpoint and the minisign public key (base64 of the key file) that every
// downloaded package must verify against; the installer runs in passive mode.
inline constexpr const char kUpdateEndpoint[] = "https://downloads.tessarivolta.net/downloads/latest.json";
inline constexpr const char kUpdatePublicKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkZDNjA0MDg5RjdBRDkxNQpSV1FWMlhxZkNBVEd2MFo4UFd6bjR1YTNPdE"
    "JUcENPc2dHaXp2Wk1Ld1NiMXdHZ3ZWRjNPSHBmTwo=";
inline constexpr const char kUpdateInstallMode[] = "passive";

}  // namespace tessa::config
