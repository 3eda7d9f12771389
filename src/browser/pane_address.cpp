/*
 * Decides which addresses the pane opens and rewrites addresses in the URL parser's form.
 * pane_address is the strict check for an address that was asked for: scheme first, then a full
 * parse by libcurl that must find a host. pane_may_open is the light check for navigations and
 * looks at the scheme alone. serialized_url judges nothing and gives an empty string when the
 * parse fails.
 */
#include "browser/pane_address.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <memory>

#include "util/error.h"
#include "util/text.h"

namespace tessa::browser {
namespace {

constexpr const char* kNotAnAddress = "that is not an address a browser can open: {}";
constexpr const char* kSchemeRefused = "only http and https addresses open in the browser pane";

// Matches the exact address in any letter case; "about:blank#top" does not match and is then
// judged by its scheme, "about".
bool is_about_blank(std::string_view url) { return util::ascii_lower(url) == "about:blank"; }

// The scheme of an absolute address, lower-cased; empty when the text has none.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return util::ascii_lower(url.substr(0, colon));
}

// Parses an http(s) address; returns the parser's complaint, empty when it is sound.
std::string web_address_problem(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return "out of memory";
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return curl_url_strerror(rc);
  char* host = nullptr;
  const CURLUcode host_rc = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  const bool has_host = host_rc == CURLUE_OK && host != nullptr && *host != '\0';
  // libcurl allocated the host, so it is freed here, after the emptiness test above has read it.
  curl_free(host);
  return has_host ? std::string() : "empty host";
}

}  // namespace

std::string pane_address(std::string_view text) {
  const std::string url = util::trim(text);
  if (is_about_blank(url)) return url;
  const std::string scheme = scheme_of(url);
  if (scheme.empty()) fail(fmt::format(kNotAnAddress, "relative URL without a base"));
  if (scheme != "http" && scheme != "https") fail(fmt::format(kNotAnAddress, kSchemeRefused));
  if (auto problem = web_address_problem(url); !problem.empty()) fail(fmt::format(kNotAnAddress, problem));
  return url;
}

std::string serialized_url(std::string_view url) {
  if (is_about_blank(url)) return "about:blank";
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  char* text = nullptr;
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr)
    return {};
  std::string out = text;
  curl_free(text);
  return out;
}

bool pane_may_open(std::string_view url) {
  if (is_about_blank(url)) return true;
  const std::string scheme = scheme_of(url);
  return scheme == "http" || scheme == "https";
}

}  // namespace tessa::browser
