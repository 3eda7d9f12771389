/*
 * Checks the values compiled into the program before anything is built from them; the first check
 * that does not hold throws, so a caller gets a complete context or none.
 */
#include "config/app_context.h"

#include <regex>
#include <string>

#include "config/embedded_assets.h"
#include "platform/known_folders.h"
#include "util/error.h"

namespace tessa::config {

// The data folders and the keyring entries are named by the platform layer's copy of the identifier.
static_assert(std::string_view(kIdentifier) == std::string_view(platform::kIdentifier));

AppContext build_app_context() {
  static const std::regex semver(R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?)");
  // The whole text has to match, so "1.2" and "v1.2.3" both stop start-up.
  if (!std::regex_match(std::string(app_version()), semver)) fail(std::string("the version does not parse: ") + app_version());
  const std::string origin = kAppOrigin;
  if (origin != std::string(kAppScheme) + "://localhost") fail("the app origin does not parse: " + origin);
  const auto& window = kMainWindow;
  if (window.label != "main" || window.width < window.min_width || window.height < window.min_height ||
      window.min_width <= 0 || window.min_height <= 0) {
    fail("window \"main\" is not configured correctly");
  }
  AppContext context{window, embedded_asset_source()};
  // The lookup decompresses the page, so a stream that does not decode stops start-up here just as
  // an unknown key does.
  if (!context.assets.get("/" + std::string(window.url))) fail("the embedded page is missing: " + std::string(window.url));
  return context;
}

}  // namespace tessa::config
