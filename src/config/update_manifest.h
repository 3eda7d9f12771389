// The update feed's document: the newest version, its notes and date, and one package per target
// (`url` and the package's minisign `signature`, base64), or a single package at the top level.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace tessa::config {

// An update offered by the feed, for this program's target.
struct UpdateOffer {
  std::string version;          // the feed's version text
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string target;           // the target name whose package was chosen
  std::string url;              // the package, https
  std::string signature;        // base64 of the package's minisign signature file
};

// The target names this build looks for, most specific first: "linux-x86_64-<kind>", "linux-x86_64".
std::string update_target(std::string_view kind);
std::string update_base_target();

// Reads the feed `document` for a program at `current_version` installed as `kind`. None when the
// feed's version is not newer; an update whose package is served over https otherwise. Throws
// tessa::Error for a document that is not a feed, a version that does not parse, a missing package for
// this target, or a package that is not served over https.
std::optional<UpdateOffer> read_update_feed(const json& document, std::string_view current_version,
                                            std::string_view kind);

}  // namespace tessa::config
