// The app scheme of the web context: serves the embedded front end, the page with its
// content-security policy as a real response header.
#pragma once

#include <webkit2/webkit2.h>

#include "config/asset_request.h"

namespace tessa::platform {

// Registers `scheme` on `context` (secure and CORS-enabled) answering from `source`.
// `source` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const char* scheme, const config::AssetSource* source);

}  // namespace tessa::platform
