// One picture through the DevTools bridge: the page's own overlays taken out of it, the capture, the
// overlays put back however the capture ended, then the reply's PNG read.
#pragma once

#include <functional>
#include <string>

#include "util/json.h"

namespace tessa::browser {

// Shows (true) or hides (false) what the page draws over itself; must not throw.
using ShowOverlay = std::function<void(bool show)>;

// Hides the overlay (when one is given), runs `capture` (a "Page.captureScreenshot" call), shows the overlay
// again also when the capture throws, and answers the reply's `data`: the PNG in base64. A reply without a
// string `data` fails with `empty_text`.
std::string capture_png_data(const std::function<json()>& capture, const ShowOverlay& overlay,
                             const std::string& empty_text);

}  // namespace tessa::browser
