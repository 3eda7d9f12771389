/*
 * Decides from the feed's JSON whether there is an update for this program and which package to
 * take. read_update_feed compares versions first, then picks a package, and fills the offer once
 * the package's address has passed the https test. Having nothing newer is a normal empty result,
 * while a feed that cannot be used throws.
 */
#include "config/update_manifest.h"

#include "config/semver.h"
#include "util/error.h"

namespace tessa::config {
namespace {

// A missing key and a null both give none; a value of another type throws instead of passing as
// missing.
std::optional<std::string> text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(std::string("the update feed's `") + key + "` is not a text");
  return it->get<std::string>();
}

struct Package {
  std::string url;
  std::string signature;
};

// Needs both texts to be present, though either may be empty.
std::optional<Package> package_in(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto url = text_of(entry, "url");
  auto signature = text_of(entry, "signature");
  if (!url || !signature) return std::nullopt;
  return Package{std::move(*url), std::move(*signature)};
}

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string update_base_target() { return "linux-x86_64"; }

std::string update_target(std::string_view kind) { return update_base_target() + "-" + std::string(kind); }

std::optional<UpdateOffer> read_update_feed(const json& document, std::string_view current_version,
                                            std::string_view kind) {
  if (!document.is_object()) fail("the update feed is not a JSON object");
  auto version = text_of(document, "version");
  if (!version) version = text_of(document, "name");
  if (!version) fail("the update feed names no version");
  const auto offered = parse_semver(*version);
  if (!offered) fail("the update feed's version does not parse: " + *version);
  const auto running = parse_semver(current_version);
  if (!running) fail("the running version does not parse: " + std::string(current_version));
  // Comes before the package is looked for, so a feed without a package for this target is no
  // error when the program is already up to date.
  if (compare_semver(*offered, *running) <= 0) return std::nullopt;

  UpdateOffer offer;
  std::optional<Package> package;
  const auto platforms = document.find("platforms");
  if (platforms != document.end() && platforms->is_object()) {
    // The more specific target wins. Once an entry exists it must be complete: a broken one throws
    // and does not fall back to the base target.
    for (const auto& target : {update_target(kind), update_base_target()}) {
      const auto entry = platforms->find(target);
      if (entry == platforms->end()) continue;
      package = package_in(*entry);
      if (!package) fail("the update feed's entry for " + target + " lacks its url or signature");
      offer.target = target;
      break;
    }
  } else if ((package = package_in(document))) {
    // The top-level package counts only when "platforms" is absent or not an object.
    offer.target = update_base_target();
  }
  if (!package) fail("the update feed has no package for " + update_target(kind) + " or " + update_base_target());
  if (!is_https(package->url)) fail("the update package is not served over https: " + package->url);

  offer.version = *version;
  offer.current_version = std::string(current_version);
  offer.notes = text_of(document, "notes");
  offer.pub_date = text_of(document, "pub_date");
  offer.url = std::move(package->url);
  offer.signature = std::move(package->signature);
  return offer;
}

}  // namespace tessa::config
