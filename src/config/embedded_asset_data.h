// The raw embedded-asset table as ui/embed.mjs generates it at build time (see embedded_assets.h for
// the operations on it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessa::config::generated {

struct RawAsset {
  const char* key;                // "/index.html", "/assets/index-<hash>.js", ...
  const std::uint8_t* data;       // a brotli stream of the file
  std::size_t compressed_size;
  std::size_t size;               // the file's size before compression
};

struct RawPageHashes {
  const char* page_key;
  const char* const* hashes;  // hash sources of the page's own inline scripts
  std::size_t count;
};

extern const RawAsset kAssets[];
extern const std::size_t kAssetCount;
extern const char* const* const kScriptHashes;  // one "'sha256-...'" per script asset
extern const std::size_t kScriptHashCount;
extern const RawPageHashes kPageHashes[];
extern const std::size_t kPageHashCount;

}  // namespace tessa::config::generated
