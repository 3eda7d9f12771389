/*
 * Answers lookups on the generated tables by walking them from the start and comparing keys.
 * Nothing is cached: asset_get decompresses the stream again on each call and returns a string of
 * its own. The spans from asset_all point straight at the table's bytes instead.
 */
#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include "config/embedded_asset_data.h"

namespace tessa::config {

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream, std::size_t size) {
  std::string out(size, '\0');
  // Goes in as the room available and comes back as the bytes written, so a stream shorter than
  // `size` shows up as a difference.
  std::size_t decoded = size;
  // A stream longer than `size` fails here too: the decoder runs out of output space.
  const auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  return out;
}

std::optional<std::string> asset_get(std::string_view key) {
  for (std::size_t i = 0; i < generated::kAssetCount; ++i) {
    const auto& asset = generated::kAssets[i];
    if (key == asset.key) return brotli_decompress({asset.data, asset.compressed_size}, asset.size);
  }
  return std::nullopt;
}

std::vector<StoredAsset> asset_all() {
  std::vector<StoredAsset> all;
  for (std::size_t i = 0; i < generated::kAssetCount; ++i) {
    const auto& asset = generated::kAssets[i];
    all.push_back({asset.key, {asset.data, asset.compressed_size}});
  }
  return all;
}

std::vector<std::string> asset_hash_sources(std::string_view page_key) {
  std::vector<std::string> sources(generated::kScriptHashes, generated::kScriptHashes + generated::kScriptHashCount);
  for (std::size_t i = 0; i < generated::kPageHashCount; ++i) {
    const auto& page = generated::kPageHashes[i];
    // The null test comes first because comparing a string_view with a null pointer is undefined.
    if (page.page_key == nullptr || page_key != page.page_key) continue;
    sources.insert(sources.end(), page.hashes, page.hashes + page.count);
  }
  return sources;
}

}  // namespace tessa::config
