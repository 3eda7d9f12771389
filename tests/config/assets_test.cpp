// The embedded front end as the app scheme serves it, the page's policy, and the page's shell grants.
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <regex>

#include "config/asset_request.h"
#include "config/csp.h"
#include "config/embedded_assets.h"
#include "config/permissions.h"
#include "util/error.h"

namespace tessa::config {
namespace {

// Gives the first capture group of the pattern in the embedded page, or "" when the page is absent
// or nothing matches. The asset names carry a changing part after "index-", so the tests read them
// from the page instead of spelling them out.
std::string attribute_of_page(const std::string& pattern) {
  const auto page = asset_get("/index.html");
  std::smatch m;
  // The match holds iterators into *page, so the page must stay in a named local until m[1] has
  // been copied into the result.
  if (!page || !std::regex_search(*page, m, std::regex(pattern))) return "";
  return m[1];
}

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // 32 digest bytes become 44 base64 characters with padding, and the length macro adds one for
  // the terminating zero that the conversion to std::string relies on.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof(text), digest, sizeof(digest), sodium_base64_VARIANT_ORIGINAL);
  return text;
}

TEST(EmbeddedAssets, RequestsResolveToThePageOrTheNamedAsset) {
  const std::string script = attribute_of_page(R"re(<script[^>]*src="([^"]+)")re");
  const std::string style = attribute_of_page(R"re(<link[^>]*href="([^"]+)")re");
  ASSERT_TRUE(script.starts_with("/assets/index-") && script.ends_with(".js")) << script;
  ASSERT_TRUE(style.starts_with("/assets/index-") && style.ends_with(".css")) << style;

  struct Case {
    std::string path;
    std::string key;
    std::string mime;
  };
  // Paths that name no asset fall back to the page. Percent escapes are decoded and a trailing
  // slash is dropped before the lookup: substr(8) cuts "/assets/" from the style's path, so
  // "/%61ssets/index-x.css" must find "/assets/index-x.css".
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/no/such/page", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {script, script, "text/javascript"},
      {style, style, "text/css"},
      {"/%61ssets/" + style.substr(8), style, "text/css"},
      {style + "/", style, "text/css"},
  };
  for (const auto& c : cases) {
    const auto response = resolve_asset_request(c.path);
    EXPECT_EQ(response.key, c.key) << c.path;
    EXPECT_EQ(response.mime, c.mime) << c.path;
    // The policy goes with the page alone; a script or stylesheet response carries none.
    EXPECT_EQ(response.csp.has_value(), c.mime == "text/html") << c.path;
    EXPECT_EQ(response.body, asset_get(c.key).value()) << c.path;
  }
}

TEST(EmbeddedAssets, PagePolicyCarriesSelfAndTheScriptsHash) {
  const std::string script_key = attribute_of_page(R"re(<script[^>]*src="([^"]+)")re");
  const auto script = asset_get(script_key);
  ASSERT_TRUE(script.has_value());
  // The single quotes belong to the policy's syntax for a hash source. The digest is taken over
  // the decoded script, the bytes a browser would hash, and not over the stored stream.
  const std::string hash = "'sha256-" + sha256_base64(*script) + "'";

  EXPECT_EQ(asset_hash_sources("/index.html"), std::vector<std::string>{hash});
  const auto policy = resolve_asset_request("/").csp.value();
  EXPECT_EQ(policy,
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; frame-src http: https:; "
            "connect-src 'self' https://*." +
                std::string(kAccountServiceDomain) + " wss://*." + kAccountServiceDomain + "; script-src 'self' " +
                hash);
}

TEST(EmbeddedAssets, StoredStreamsAreBrotliAndSmallerThanTheFiles) {
  const auto all = asset_all();
  // The page, its script and its stylesheet. A new embedded file changes this count.
  ASSERT_EQ(all.size(), 3u);
  std::size_t stored = 0, plain = 0;
  for (const auto& asset : all) {
    const auto bytes = asset_get(asset.key);
    ASSERT_TRUE(bytes.has_value()) << asset.key;
    // Sizes are summed over the assets, so one small file that compression does not shrink would
    // not fail the test by itself.
    stored += asset.compressed.size();
    plain += bytes->size();
    // The wrong expected size makes the stream count as undecodable.
    EXPECT_FALSE(brotli_decompress(asset.compressed, bytes->size() + 1).has_value());
  }
  EXPECT_LT(stored, plain);
  EXPECT_FALSE(asset_get("/missing.js").has_value());
}

TEST(EmbeddedAssets, UndecodableAssetFallsThroughAndMissingPageFails) {
  // Two ways to have no bytes: "/broken.js" is listed but has no value, as when a stream cannot be
  // decoded, while an erased key is not listed. The source answers nullopt for both.
  std::map<std::string, std::optional<std::string>> table = {{"/broken.js", std::nullopt}, {"/index.html", "<p>"}};
  // The table is captured by reference, so the erase below changes what this same source returns.
  AssetSource source{[&](std::string_view key) -> std::optional<std::string> {
                       auto it = table.find(std::string(key));
                       return it == table.end() ? std::nullopt : it->second;
                     },
                     [](std::string_view) { return std::vector<std::string>{}; }};
  EXPECT_EQ(resolve_asset_request("/broken.js", source).key, "/index.html");

  table.erase("/index.html");
  try {
    // With the page gone there is nothing left to fall back to. The error names the asked path
    // after decoding and without its final slash, so "/a%20b/" is reported as "/a b", not as
    // "/index.html".
    resolve_asset_request("/a%20b/", source);
    FAIL() << "expected a failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "asset not found: /a b");
  }
}

TEST(PagePermissions, OnlyTheShellOperationsThePageUsesAreGranted) {
  // Keys are compared exactly: a trailing space or another letter case is enough to be refused,
  // and so is a name without the "plugin:" form, such as "get_settings", or an empty one.
  const std::pair<const char*, bool> cases[] = {
      {"plugin:app|version", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|show", true},
      {"plugin:window|set_focus", true},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:updater|cancel", true},
      {"plugin:process|restart", true},
      {"plugin:process|exit", true},
      {"plugin:window|close", false},
      {"plugin:window|hide", false},
      {"plugin:window|set_title", false},
      {"plugin:window|set_size", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:shell|open", false},
      {"plugin:window|show ", false},
      {"PLUGIN:window|show", false},
      {"get_settings", false},
      {"", false},
  };
  for (const auto& [key, granted] : cases) EXPECT_EQ(page_may_call(key), granted) << key;
  EXPECT_EQ(acl_refusal("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

}  // namespace
}  // namespace tessa::config
