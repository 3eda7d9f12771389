// The front end carried inside the executable: one page, one style sheet and one script, each stored
// as a brotli stream under its key ("/" + its path in the build's output folder).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::config {

struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;  // as stored
};

// The decompressed bytes of the asset `key`; none when the key is unknown or its stream does not decompress.
std::optional<std::string> asset_get(std::string_view key);

// Every asset with its bytes as stored.
std::vector<StoredAsset> asset_all();

// The hash sources of the page `page_key`: every script's "'sha256-...'" source, then the page's own.
std::vector<std::string> asset_hash_sources(std::string_view page_key);

// Decompresses one brotli stream of known size; none when it does not decompress to exactly that size.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream, std::size_t size);

}  // namespace tessa::config
