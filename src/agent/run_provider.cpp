/*
 * Passes chat calls to a client that can be replaced during the run. chat copies the client
 * pointer under the lock and calls it after unlocking, so adopt_key can swap clients while a call
 * is streaming.
 */
#include "agent/run_provider.h"

#include "llm/registry.h"

namespace tessa::agent {

RunProvider::RunProvider(llm::ProviderConfig config, std::shared_ptr<llm::ChatProvider> client)
    : config_(std::move(config)), last_key_(config_.api_key), client_(std::move(client)) {}

llm::ChatReply RunProvider::chat(const std::vector<llm::ChatMessage>& messages, const json& tools,
                                 llm::StreamCallbacks callbacks, const core::CancelFlag& cancel) {
  std::shared_ptr<llm::ChatProvider> client;
  {
    std::lock_guard lock(mutex_);
    client = client_;
  }
  return client->chat(messages, tools, std::move(callbacks), cancel);
}

bool RunProvider::adopt_key(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (last_key_ && *last_key_ == key) return false;
  llm::ProviderConfig config = config_;
  config.api_key = key;
  try {
    client_ = llm::make_provider(config);
  } catch (const std::exception&) {
    return false;  // tried again at the next attempt
  }
  // Recorded only after the build succeeded; set earlier, a key whose build failed would compare
  // equal next time and not be tried again.
  last_key_ = key;
  return true;
}

}  // namespace tessa::agent
