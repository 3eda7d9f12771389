/*
 * Turns a request path into a response by normalising it to a key with one leading slash and
 * trying a fixed series of candidates until the source returns a body. The key that matched, not
 * the one requested, then decides the media type and whose script hashes enter the policy. Both
 * lookups go through the functions in AssetSource, so these steps do not depend on where the
 * assets are stored.
 */
#include "config/asset_request.h"

#include "config/csp.h"
#include "config/embedded_assets.h"
#include "util/error.h"

namespace tessa::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AssetSource embedded_asset_source() { return {asset_get, asset_hash_sources}; }

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%2F" passes with i + 2 = 2 below size 3, while "%2"
    // is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string asset_mime_type(std::string_view key) {
  const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},     {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
  };
  for (const auto& [extension, type] : types) {
    if (key.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

AssetResponse resolve_asset_request(std::string_view request_path, const AssetSource& source) {
  std::string path = percent_decode(request_path);
  if (path.ends_with('/')) path.pop_back();
  std::string_view rest = path;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::string key = "/" + std::string(rest.empty() ? "index.html" : rest);

  // For "/about" this tries "/about", "/about.html", "/about/index.html" and "/index.html", so an
  // unknown path gets the main page as long as that exists.
  for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    auto body = source.get(candidate);
    if (!body) continue;
    AssetResponse response{candidate, std::move(*body), asset_mime_type(candidate), std::nullopt};
    if (response.mime == "text/html") response.csp = page_content_security_policy(source.hash_sources(candidate));
    return response;
  }
  fail("asset not found: " + path);
}

}  // namespace tessa::config
