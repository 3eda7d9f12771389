// The page's content-security policy.
#pragma once

#include <string>
#include <vector>

namespace tessa::config {

// The policy of the configuration: default-src, img-src, style-src, frame-src and connect-src, in this order.
std::string base_content_security_policy();

// The policy an HTML page is served with: the base policy plus a script-src directive holding "'self'"
// and the page's hash sources.
std::string page_content_security_policy(const std::vector<std::string>& hash_sources);

}  // namespace tessa::config
