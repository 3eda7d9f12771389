/*
 * Builds the policy as one string of directives separated by semicolons, with the page's script
 * hashes joined on last.
 */
#include "config/csp.h"

#include "config/app_config.h"

namespace tessa::config {

std::string base_content_security_policy() {
  const std::string domain = kAccountServiceDomain;
  return "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; frame-src http: https:; "
         "connect-src 'self' https://*." +
         domain + " wss://*." + domain;
}

std::string page_content_security_policy(const std::vector<std::string>& hash_sources) {
  std::string policy = base_content_security_policy() + "; script-src 'self'";
  // Each source lands in script-src only because that directive ends the string.
  for (const auto& source : hash_sources) policy += " " + source;
  return policy;
}

}  // namespace tessa::config
