// Cuts what an engine writes into lines, holding at most a set number of bytes of the line under
// way: a line that grows past it keeps only its start, is marked cut, and the rest of it up to its
// line feed is dropped unread. Every byte is looked at once, so a flood without line feeds costs
// neither memory nor time beyond the cap.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessa::pi {

class LineSplitter {
 public:
  // One line without its line feed; `cut` when it held more than the cap. False ends the feed.
  using OnLine = std::function<bool(std::string_view line, bool cut)>;

  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  // Hands on each line that `bytes` completes; false as soon as `on_line` returns false.
  bool feed(std::string_view bytes, const OnLine& on_line);

  // The line under way at the end of the stream (kept start and cut mark), then empty.
  std::string take_rest(bool& cut);

 private:
  std::size_t max_line_;
  std::string pending_;
  bool cut_ = false;
};

}  // namespace tessa::pi
