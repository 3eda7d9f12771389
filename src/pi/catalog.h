// The built-in catalog of recommended engine packages, with their download counts on one date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tessa::pi {

struct CatalogPackage {
  std::string name;
  std::string source;  // "npm:" + name
  std::uint64_t downloads = 0;
  std::string summary;
};

inline constexpr const char* kCatalogSnapshot = "2026-09-12";

std::vector<CatalogPackage> package_catalog();

// The answer of pi_catalog: {"packages": [...], "snapshot": "2026-09-12"}, keys sorted.
json catalog_json();

// Whether a normalised source is one of the catalog's sources.
bool in_catalog(std::string_view normalized_source);

}  // namespace tessa::pi
