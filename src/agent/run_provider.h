// RunProvider: the run's provider, shared by every model call of a run and its subagents. It
// holds the run's configuration and, behind one lock, the key the current client was built with
// and the client itself; the lock is never held across a provider call.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "llm/provider.h"

namespace tessa::agent {

class RunProvider : public llm::ChatProvider {
 public:
  RunProvider(llm::ProviderConfig config, std::shared_ptr<llm::ChatProvider> client);

  const llm::ProviderConfig& config() const { return config_; }

  // Forwards to the current client (a call in flight keeps the client it started with).
  llm::ChatReply chat(const std::vector<llm::ChatMessage>& messages, const json& tools,
                      llm::StreamCallbacks callbacks, const core::CancelFlag& cancel) override;

  // When `key` differs from the key in use, builds a client with it and swaps both in; true when
  // swapped. A failed build leaves key and client unchanged.
  bool adopt_key(const std::string& key);

 private:
  const llm::ProviderConfig config_;
  std::mutex mutex_;
  std::optional<std::string> last_key_;
  std::shared_ptr<llm::ChatProvider> client_;
};

}  // namespace tessa::agent
