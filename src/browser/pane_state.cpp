#include "browser/pane_state.h"

namespace tessa::browser {

PaneState& pane_state() {
  static PaneState* state = new PaneState();  // never freed: threads may read it until the process ends
  return *state;
}

}  // namespace tessa::browser
