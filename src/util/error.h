// Errors: one exception type carrying the message the user or the model reads.
#pragma once

#include <stdexcept>
#include <string>

namespace tessa {

// A failure with its message text. A cause may be nested with std::throw_with_nested;
// boundaries show only the outermost message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws tessa::Error with the given message.
[[noreturn]] void fail(const std::string& message);

// The system's text for an errno value: strerror(err) + " (os error N)".
std::string system_error_text(int err);

// system_error_text(errno) for the current errno.
std::string last_system_error();

}  // namespace tessa
