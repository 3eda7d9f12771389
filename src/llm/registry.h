// Provider and model resolution:
//   make_provider          builds the client for a configuration (never touches the network)
//   default_base_url       the endpoint base of a client: the override, else the provider's default
//   provider_display_name  the provider's name in error texts
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "llm/provider.h"

namespace tessa::llm {

// Throws tessa::Error "unknown provider '{}'" or one of the "OpenCode's ... arrive in a later
// update; pick another model for now." refusals.
std::shared_ptr<ChatProvider> make_provider(const ProviderConfig& config);

std::string default_base_url(const std::string& provider, const std::optional<std::string>& override_url);

std::string provider_display_name(std::string_view provider);

}  // namespace tessa::llm
