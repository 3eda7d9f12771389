// Provider API keys: stored keys in the keyring and the order in which keys are tried.
#pragma once

#include <optional>
#include <string>

#include "core/app_state.h"

namespace tessa::llm {

// The stored key of a provider id (used exactly as given), or none when none is stored or the
// keyring cannot be read. Throws tessa::Error("keyring entry") when the entry's name is too long.
std::optional<std::string> read_api_key(const std::string& provider);

// Stores `key` under the provider id (no trimming here). Throws "keyring entry" or the keyring's message.
void save_api_key(const std::string& provider, const std::string& key);

// Removes the stored key of the provider id; every outcome but a bad name is ignored.
void clear_api_key(const std::string& provider);

// True when the provider has a session key, else whether a stored key can be read.
bool api_key_status(const core::AppState& state, const std::string& provider);

// The key for a model call: the session key first, then the stored key; none when neither exists.
// Throws tessa::Error("keyring entry") as read_api_key does.
std::optional<std::string> resolve_api_key(const core::AppState& state, const std::string& provider);

}  // namespace tessa::llm
