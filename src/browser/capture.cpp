/*
 * Runs a capture callback with the overlay hidden, then takes the picture's text out of the reply.
 */
#include "browser/capture.h"

#include "core/json_fields.h"
#include "util/error.h"

namespace tessa::browser {
namespace {

// Puts the overlay back when the capture is over, whichever way it ends.
class OverlayHidden {
 public:
  explicit OverlayHidden(const ShowOverlay& overlay) : overlay_(overlay) {
    if (overlay_) overlay_(false);
  }
  ~OverlayHidden() {
    // Destructors are noexcept by default, so an overlay callback that throws here would end the
    // process.
    if (overlay_) overlay_(true);
  }
  OverlayHidden(const OverlayHidden&) = delete;
  OverlayHidden& operator=(const OverlayHidden&) = delete;

 private:
  const ShowOverlay& overlay_;
};

}  // namespace

std::string capture_png_data(const std::function<json()>& capture, const ShowOverlay& overlay,
                             const std::string& empty_text) {
  json reply;
  {
    // The inner scope ends before the reply is read, so the overlay is already back when a missing
    // `data` makes fail throw.
    OverlayHidden hidden(overlay);
    reply = capture();
  }
  const std::string* data = core::string_member(reply, "data");
  if (data == nullptr) fail(empty_text);
  return *data;
}

}  // namespace tessa::browser
