// Hands a web address to the user's default browser.
#pragma once

#include <string>

namespace tessa::app {

// Accepts only http(s) addresses (after trimming) that parse with a host and hold no control
// characters or blanks, then starts `xdg-open URL` detached (own process group, default signal
// handling, an argument vector, never a shell) and returns without waiting. Throws "only http(s) links can be opened" or the system's text.
void open_external(const std::string& url);

}  // namespace tessa::app
