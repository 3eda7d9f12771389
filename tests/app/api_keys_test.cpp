/*
 * Checks how provider keys are saved, found and cleared, both through the application commands and
 * through the lookup functions beneath them. Tests that need a certain keyring state run
 * themselves again in a child process: the parent expects exit code 0 and returns, and the child,
 * recognised by TESSA_KEYS_CHILD, does the checks. Session keys live in the application state and
 * are consulted before the keyring, so they work even where the keyring cannot be reached or would
 * refuse the id.
 */
#include "llm/api_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "fixtures/keyring_session.h"
#include "platform/headless_shell.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::app {
namespace {

using core::settings_defaults;
using llm::read_api_key;
using llm::resolve_api_key;
// Set in the child process that runs inside a private keyring session (or without any).
bool in_child() { return std::getenv("TESSA_KEYS_CHILD") != nullptr; }

// A fresh application with default settings and no project. The dispatcher is built from state and
// shell, so it must be declared after them.
struct Core {
  platform::HeadlessShell shell;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(settings_defaults(), std::nullopt);
  Dispatcher dispatcher{state, shell};
  Core() { register_app_commands(dispatcher); }
  ordered_json ok(const std::string& cmd, json args) {
    auto [ok, answer] = dispatcher.call(cmd, std::move(args));
    // A failed command marks the test as failed but still returns its answer, so the remaining
    // checks go on.
    EXPECT_TRUE(ok) << cmd << ": " << answer;
    return answer;
  }
};

TEST(ApiKeys, KeysRoundTripThroughTheRealKeyring) {
  if (!in_child()) {
    EXPECT_EQ(testing::run_in_keyring_session(
                  testing::this_test_again("ApiKeys.KeysRoundTripThroughTheRealKeyring"), {{"TESSA_KEYS_CHILD", "1"}}),
              0);
    return;
  }
  Core core;
  EXPECT_EQ(core.ok("get_api_key_status", {{"provider", "openai"}}), false);
  EXPECT_EQ(core.ok("save_api_key", {{"provider", " openai "}, {"key", "  sk-test-1  "}}), nullptr);
  EXPECT_EQ(read_api_key("openai"), "sk-test-1") << "provider and key are trimmed";
  EXPECT_EQ(read_api_key(" openai"), std::nullopt) << "read_api_key does not trim";
  EXPECT_EQ(core.ok("get_api_key_status", {{"provider", "openai"}}), true);

  core.ok("save_api_key", {{"provider", "openai"}, {"key", "sk-test-2"}});
  EXPECT_EQ(read_api_key("openai"), "sk-test-2") << "a second save replaces the key";
  core.ok("save_api_key", {{"provider", "anthropic"}, {"key", "   "}});
  EXPECT_EQ(read_api_key("anthropic"), "") << "an empty key is stored as an empty secret";
  // The status tells whether an entry exists, not whether it holds a usable key: the empty secret
  // counts.
  EXPECT_EQ(core.ok("get_api_key_status", {{"provider", "anthropic"}}), true);

  // The session key wins over the stored one, only under exactly its id.
  core.ok("set_runtime_key", {{"provider", " openai "}, {"key", " sess "}});
  EXPECT_EQ(resolve_api_key(*core.state, "openai"), "sess");
  EXPECT_EQ(resolve_api_key(*core.state, "OpenAI"), std::nullopt);
  // A blank session key removes the earlier one, so the lookup falls through to the stored key
  // instead of returning an empty text.
  core.ok("set_runtime_key", {{"provider", "openai"}, {"key", "  "}});
  EXPECT_EQ(resolve_api_key(*core.state, "openai"), "sk-test-2");

  EXPECT_EQ(core.ok("clear_api_key", {{"provider", "openai"}}), nullptr);
  EXPECT_EQ(read_api_key("openai"), std::nullopt);
  EXPECT_EQ(core.ok("get_api_key_status", {{"provider", "openai"}}), false);
  // Clearing a key that was never stored succeeds as well.
  EXPECT_EQ(core.ok("clear_api_key", {{"provider", "never-stored"}}), nullptr);
  EXPECT_EQ(read_api_key("anthropic"), "") << "clearing one provider leaves the others";
}

TEST(ApiKeys, WithoutSecretServiceSaveFailsClearlyAndStatusIsFalse) {
  if (!in_child()) {
    // The child gets a bus address where nothing listens, so there is no keyring service to talk
    // to.
    EXPECT_EQ(testing::run_with_env(testing::this_test_again("ApiKeys.WithoutSecretServiceSaveFailsClearlyAndStatusIsFalse"),
                                    {{"TESSA_KEYS_CHILD", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}),
              0);
    return;
  }
  Core core;
  auto [ok, answer] = core.dispatcher.call("save_api_key", {{"provider", "openai"}, {"key", "sk"}});
  EXPECT_FALSE(ok);
  ASSERT_TRUE(answer.is_string());
  EXPECT_EQ(answer.get<std::string>().rfind("could not store the key in the keyring: ", 0), 0u) << answer;
  EXPECT_EQ(core.ok("get_api_key_status", {{"provider", "openai"}}), false);
  // Only saving reports the missing service. Clearing succeeds and reading gives no key, the same
  // as for a key that was never stored.
  EXPECT_EQ(core.ok("clear_api_key", {{"provider", "openai"}}), nullptr);
  EXPECT_EQ(read_api_key("openai"), std::nullopt);

  core.ok("set_runtime_key", {{"provider", "openai"}, {"key", "sess"}});
  EXPECT_EQ(core.ok("get_api_key_status", {{"provider", "openai"}}), true) << "a session key needs no keyring";
  EXPECT_EQ(resolve_api_key(*core.state, "openai"), "sess");
}

TEST(ApiKeys, LockedKeyringIsAnErrorNeverAPlainTextFallback) {
  if (!in_child()) {
    EXPECT_EQ(testing::run_in_keyring_session(
                  testing::this_test_again("ApiKeys.LockedKeyringIsAnErrorNeverAPlainTextFallback"),
                  {{"TESSA_KEYS_CHILD", "1"}}, /*unlocked=*/false),
              0);
    return;
  }
  Core core;
  // An unusual value, so that finding it in an error text or a file can only mean that this key
  // leaked there.
  const std::string key = "sk-locked-4d1f9c";
  auto [ok, answer] = core.dispatcher.call("save_api_key", {{"provider", "openai"}, {"key", key}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer.get<std::string>().rfind("could not store the key in the keyring: ", 0), 0u) << answer;
  EXPECT_EQ(answer.get<std::string>().find(key), std::string::npos);
  EXPECT_EQ(core.ok("get_api_key_status", {{"provider", "openai"}}), false);
  EXPECT_EQ(read_api_key("openai"), std::nullopt);
  // Looks through each regular file under the child's home folder for the key, in case the failed
  // save wrote it somewhere else.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("HOME")))
    if (entry.is_regular_file()) {
      EXPECT_EQ(util::read_file(entry.path()).find(key), std::string::npos) << entry.path();
    }
}

// Needs no child process, since the id is refused before the keyring is contacted.
TEST(ApiKeys, OverlongProviderIdIsRefusedBeforeTheKeyring) {
  Core core;
  const std::string too_long(487, 'p');  // the user name "<identifier>.<id>" then passes 513 bytes
  for (const char* cmd : {"save_api_key", "clear_api_key", "get_api_key_status"}) {
    auto [ok, answer] = core.dispatcher.call(cmd, {{"provider", too_long}, {"key", "k"}});
    EXPECT_FALSE(ok) << cmd;
    EXPECT_EQ(answer, "keyring entry") << cmd;
  }
  // An id that cannot be stored throws, unlike an unreachable or locked keyring, which the tests
  // above see as no key.
  EXPECT_THROW(read_api_key(too_long), Error);
  EXPECT_THROW(resolve_api_key(*core.state, too_long), Error);
  // The length limit belongs to keyring entries. The session key is found first, so the same id
  // that threw a moment ago now resolves.
  core.ok("set_runtime_key", {{"provider", too_long}, {"key", "sess"}});
  EXPECT_EQ(core.ok("get_api_key_status", {{"provider", too_long}}), true) << "a session key answers first";
  EXPECT_EQ(resolve_api_key(*core.state, too_long), "sess");
}

}  // namespace
}  // namespace tessa::app
