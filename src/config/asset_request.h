// How a request of the web view under the app origin is answered from the embedded assets: the path is
// mapped to an asset, its media type chosen, and an HTML page gets the content-security policy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::config {

struct AssetResponse {
  std::string key;                 // the asset served, e.g. "/index.html"
  std::string body;                // decompressed
  std::string mime;                // "text/html", "text/css", "text/javascript", ...
  std::optional<std::string> csp;  // the Content-Security-Policy header; HTML pages only
};

// Where the assets come from: the embedded table by default, a small table in tests.
struct AssetSource {
  std::function<std::optional<std::string>(std::string_view key)> get;
  std::function<std::vector<std::string>(std::string_view page_key)> hash_sources;
};
AssetSource embedded_asset_source();

// Resolves a request path: percent-decoded, a trailing "/" dropped, an empty path taken as "index.html";
// then tried as the key, the key + ".html", the key + "/index.html", and "/index.html".
// Throws tessa::Error "asset not found: {path}" when not even the page exists.
AssetResponse resolve_asset_request(std::string_view request_path,
                                    const AssetSource& source = embedded_asset_source());

// "%2F" -> "/"; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);

// The media type of an asset key, from its extension.
std::string asset_mime_type(std::string_view key);

}  // namespace tessa::config
