/*
 * Builds error texts and throws them; last_system_error must be called before anything else can
 * change errno.
 */
#include "util/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tessa {

void fail(const std::string& message) { throw Error(message); }

std::string system_error_text(int err) {
  char buf[256];
  // The returned pointer is used because the text need not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string last_system_error() { return system_error_text(errno); }

}  // namespace tessa
