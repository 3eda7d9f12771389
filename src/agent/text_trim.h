// Cutting long conversation texts to a character budget while keeping both ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessa::agent {

// The marker put where text was left out.
inline constexpr std::string_view kTrimMarker =
    "\n... (trimmed for the conversation; the full result is in the activity card) ...\n";

// At most `limit` characters of `text`: unchanged when it fits; else its first two thirds of the
// room left by the marker, the marker, and the rest of the room from its end (no marker when the
// limit is not above the marker's length).
std::string trim_for_conversation(std::string_view text, std::size_t limit);

}  // namespace tessa::agent
