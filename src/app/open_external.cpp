#include "app/open_external.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "util/error.h"
#include "util/text.h"

extern char** environ;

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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) fail(system_error_text(err));
  // Reap the opener whenever it ends, so it never lingers as a zombie; nobody waits for it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace tessa::app
