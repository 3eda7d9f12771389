// The application context the shell is created with, built once at start-up from the fixed values.
#pragma once

#include "config/app_config.h"
#include "config/asset_request.h"

namespace tessa::config {

struct AppContext {
  WindowConfig window;
  AssetSource assets;
};

// Checks the built-in values and returns the context; throws tessa::Error when one of them does not
// parse (the version, the app origin, window "main"), or when the embedded page is missing.
AppContext build_app_context();

}  // namespace tessa::config
