/*
 * Builds a provider from the current settings and resolved key, then sends it one fixed prompt, up
 * to three times. Settings and key are read once before the first attempt, so a change made during
 * the waits has no effect on the run. Only a Transient leads to another attempt; other errors
 * leave at once.
 */
#include "llm/connection_test.h"

#include <algorithm>
#include <thread>

#include "llm/api_keys.h"
#include "llm/registry.h"
#include "util/text.h"

namespace tessa::llm {

ProviderConfig connection_test_config(const core::AppState& state, const std::optional<std::string>& model) {
  const core::Settings settings = state.settings();
  ProviderConfig config;
  config.provider = settings.provider;
  config.api_key = llm::resolve_api_key(state, settings.provider);
  config.model = model ? *model : settings.model;
  config.reasoning_effort = "low";
  config.base_url = settings.baseUrl;
  config.max_iterations = settings.maxIterations;
  return config;
}

std::chrono::milliseconds retry_wait(const Transient& error, unsigned attempt) {
  using std::chrono::milliseconds;
  // The cap comes before the multiplication, so a huge hint cannot overflow: 120 becomes 30000 ms.
  // A hint of 0 means no wait at all.
  if (auto hint = error.retry_after()) return milliseconds(std::min<std::uint64_t>(*hint, 30) * 1000);
  const auto since_epoch = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t jitter = since_epoch.count() > 0 ? since_epoch.count() % 250 : 0;
  // Attempts count from 1: the first failure waits 800 ms and the second 1600 ms, each plus the
  // jitter, and from attempt 5 the base stays at 12800 ms.
  return milliseconds((800ll << std::min(attempt - 1, 4u)) + jitter);
}

std::string run_connection_test(const core::AppState& state, const std::optional<std::string>& model,
                                const std::function<void(std::chrono::milliseconds)>& sleep) {
  const ProviderConfig config = connection_test_config(state, model);
  const std::shared_ptr<ChatProvider> provider = make_provider(config);
  const std::vector<ChatMessage> conversation{{"user", "Reply with the single word: ready"}};
  for (unsigned attempt = 1;; ++attempt) {
    try {
      // The test cannot be cancelled; the client's connect and idle limits bound it.
      const ChatReply reply = provider->chat(conversation, json(), {}, nullptr);
      return std::string(util::cut_chars(util::trim(reply.content), 200));
    } catch (const Transient& error) {
      // The third failure is rethrown unchanged, so a run sleeps at most twice.
      if (attempt == 3) throw;
      sleep(retry_wait(error, attempt));
    }
  }
}

}  // namespace tessa::llm
