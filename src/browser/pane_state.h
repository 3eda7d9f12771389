// The browser pane's process-wide state: independent atomic cells, no lock. Every reader that needs the
// pane itself also looks it up by its label, since a flag and the pane may briefly disagree.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tessa::platform {
class Shell;
}

namespace tessa::browser {

struct PaneState {
  // The pane is open and shown: agent browser actions other than open go to the pane.
  std::atomic<bool> active{false};
  // Design mode is on in the pane.
  std::atomic<bool> design{false};
  // The user has the pane; the agent's pane actions refuse to act.
  std::atomic<bool> paused{false};
  // The agent's cursor overlay was last left visible.
  std::atomic<bool> overlay_shown{false};
  // The input watch's counters.
  std::atomic<std::uint64_t> keys_seen{0};
  std::atomic<std::uint64_t> mouse_seen{0};
  std::atomic<std::uint64_t> key_claims{0};
  std::atomic<std::uint64_t> mouse_claims{0};
  // The input watch's log thread has been started.
  std::once_flag input_started;
  // Number of the next browser request.
  std::atomic<std::uint64_t> next_request_id{1};
};

// The one record of the process.
PaneState& pane_state();

}  // namespace tessa::browser
