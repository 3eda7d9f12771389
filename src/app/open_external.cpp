#include "app/open_external.h"

#include <curl/curl.h>

#include <memory>

#include "platform/process.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::app {
namespace {

constexpr const char* kRefused = "only http(s) links can be opened";

bool has_control_or_blank(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return true;
  return false;
}

// The address parses as a URL with the http or https scheme and a host.
bool parses_as_web_address(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return false;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  const bool has_host = *host != '\0';
  curl_free(host);
  return has_host;
}

}  // namespace

void open_external(const std::string& url_arg) {
  const std::string url = util::trim(url_arg);
  const bool prefix_ok = (url.size() >= 7 && url.rfind("http://", 0) == 0) ||
                         (url.size() >= 8 && url.rfind("https://", 0) == 0);
  if (!prefix_ok || has_control_or_blank(url) || !parses_as_web_address(url)) fail(kRefused);
  // One argument vector, no shell; not waited for (reaped in the background).
  platform::spawn_detached({.program = "xdg-open", .args = {url}});
}

}  // namespace tessa::app
