#include "llm/api_keys.h"

#include "platform/credential_store.h"
#include "platform/known_folders.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::llm {
namespace {

// The names' limits that keep an entry portable between stores.
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxKeyUtf16Units = 1280;

// The keyring user name of a provider: "<identifier>.<provider>". Throws "keyring entry".
std::string entry_user(const std::string& provider) {
  std::string user = std::string(platform::kIdentifier) + "." + provider;
  if (user.size() > kMaxUserBytes) fail("keyring entry");
  return user;
}

}  // namespace

std::optional<std::string> read_api_key(const std::string& provider) {
  const auto user = entry_user(provider);
  try {
    return platform::credential_read(platform::kIdentifier, user);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void save_api_key(const std::string& provider, const std::string& key) {
  const auto user = entry_user(provider);
  if (util::count_utf16_units(key) > kMaxKeyUtf16Units)
    fail("the key is too long: a stored key holds at most 1280 UTF-16 code units");
  platform::credential_write(platform::kIdentifier, user, key);
}

void clear_api_key(const std::string& provider) {
  const auto user = entry_user(provider);
  try {
    platform::credential_delete(platform::kIdentifier, user);
  } catch (const std::exception&) {
    // Nothing to undo: a missing key or an unreachable keyring leaves nothing stored by us.
  }
}

bool api_key_status(const core::AppState& state, const std::string& provider) {
  if (state.runtime_key(provider)) return true;
  const auto user = entry_user(provider);
  try {
    return platform::credential_read(platform::kIdentifier, user).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> resolve_api_key(const core::AppState& state, const std::string& provider) {
  if (auto key = state.runtime_key(provider)) return key;
  return read_api_key(provider);
}

}  // namespace tessa::llm
