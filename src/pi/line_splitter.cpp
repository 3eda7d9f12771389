/*
 * Gathers bytes in pending_ until a line feed completes the line, so a line may span several feed
 * calls.
 */
#include "pi/line_splitter.h"

#include <utility>

namespace tessa::pi {

bool LineSplitter::feed(std::string_view bytes, const OnLine& on_line) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (!cut_) {
      // pending_ never exceeds the cap, so this cannot wrap. With a cap of 10 and 8 bytes held, a
      // part of 5 keeps 2 and sets cut_.
      const std::size_t room = max_line_ - pending_.size();
      pending_.append(part.substr(0, room));
      cut_ = part.size() > room;
    }
    if (nl == std::string_view::npos) return true;
    bytes.remove_prefix(nl + 1);
    const bool more = on_line(pending_, cut_);
    pending_.clear();
    cut_ = false;
    if (!more) return false;
  }
  return true;
}

std::string LineSplitter::take_rest(bool& cut) {
  cut = cut_;
  cut_ = false;
  return std::exchange(pending_, std::string());
}

}  // namespace tessa::pi
