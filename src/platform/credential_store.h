// The Secret Service keyring (libsecret): one secret per (service, user) pair. This is the only
// module that talks to libsecret. A locked or missing keyring is an error, never a fallback.
#pragma once

#include <optional>
#include <string>

namespace tessa::platform {

// Stores `secret` under (service, user), replacing an earlier one. Throws tessa::Error with the
// keyring's message.
void credential_write(const std::string& service, const std::string& user, const std::string& secret);

// The secret stored under (service, user), or none when there is none. Throws tessa::Error when
// the keyring cannot be reached or the secret cannot be read.
std::optional<std::string> credential_read(const std::string& service, const std::string& user);

// Removes the secret under (service, user). Throws tessa::Error with the keyring's message.
void credential_delete(const std::string& service, const std::string& user);

}  // namespace tessa::platform
