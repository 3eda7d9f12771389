// Which addresses the browser pane opens: http and https (the preview server's origin among them) and
// about:blank. Nothing else, so no page in the pane reaches local files or runs an address as script.
#pragma once

#include <string>
#include <string_view>

namespace tessa::browser {

// The address the page or the agent asked for, trimmed and checked. Throws tessa::Error
// "that is not an address a browser can open: {}" with the parser's text, or with
// "only http and https addresses open in the browser pane" for any other scheme.
std::string pane_address(std::string_view text);

// The address as the URL parser writes it back (an empty path as "/", say); about:blank as it is; empty
// when it does not parse.
std::string serialized_url(std::string_view url);

// Whether the pane may navigate to `url` (asked for every navigation, the page's own included).
bool pane_may_open(std::string_view url);

}  // namespace tessa::browser
