/*
 * Chooses the client class, base URL and display name that belong to a provider id. Most ids
 * settle the client alone, while "opencode" and "zevuvozered" serve several protocols and are
 * decided by the start of the model name. make_provider and default_base_url compare the id
 * exactly as given; provider_display_name trims and lowercases it first.
 */
#include "llm/registry.h"

#include <fmt/format.h>

#include "llm/anthropic.h"
#include "llm/gemini.h"
#include "llm/openai.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::llm {

std::shared_ptr<ChatProvider> make_provider(const ProviderConfig& config) {
  const std::string& id = config.provider;
  if (id == "openai" || id == "custom" || id == "deepseek" || id == "glm" || id == "openrouter")
    return std::make_shared<OpenAiClient>(config);
  if (id == "anthropic") return std::make_shared<AnthropicClient>(config);
  if (id == "gemini") return std::make_shared<GeminiClient>(config);
  if (id == "opencode" || id == "zevuvozered") {
    // Normalised for the choice only: " Claude-X " is matched as "claude-x", but the client still
    // receives config with the model as it was written.
    const std::string model = util::ascii_lower(util::trim(config.model));
    auto starts = [&](const char* prefix) { return model.starts_with(prefix); };
    if (id == "opencode") {
      if (starts("claude") || starts("qwen")) return std::make_shared<AnthropicClient>(config);
      // The refusals come before the OpenAiClient fallback below, which would otherwise take these
      // models.
      if (starts("gemini")) fail("OpenCode's Gemini models arrive in a later update; pick another model for now.");
      if (starts("gpt") || starts("grok") || starts("muse"))
        fail("OpenCode's GPT, Grok and Muse models arrive in a later update; pick another model for now.");
      return std::make_shared<OpenAiClient>(config);
    }
    if (starts("claude")) return std::make_shared<AnthropicClient>(config);
    return std::make_shared<OpenAiClient>(config);
  }
  fail(fmt::format("unknown provider '{}'", id));
}

std::string default_base_url(const std::string& provider, const std::optional<std::string>& override_url) {
  // A blank override such as "  " counts as none. Any other is returned as it stands, untrimmed
  // and with its trailing slashes.
  if (override_url && !util::trim(*override_url).empty()) return *override_url;
  if (provider == "anthropic") return "https://api.anthropic.com/v1";
  if (provider == "opencode") return "https://opencode.ai/zen/v1";
  if (provider == "zevuvozered") return "https://api.zevuvozered.com/provider/v1";
  if (provider == "glm") return "https://open.bigmodel.cn/api/paas/v4";
  if (provider == "openrouter") return "https://openrouter.ai/api/v1";
  if (provider == "deepseek") return "https://api.deepseek.com";
  // "openai", "custom" and ids not listed above end here.
  return "https://api.openai.com/v1";
}

std::string provider_display_name(std::string_view provider) {
  const std::string id = util::ascii_lower(util::trim(provider));
  if (id == "openai") return "OpenAI";
  if (id == "anthropic") return "Anthropic";
  if (id == "gemini") return "Gemini";
  if (id == "openrouter") return "OpenRouter";
  if (id == "deepseek") return "DeepSeek";
  if (id == "glm") return "GLM";
  if (id == "opencode") return "OpenCode";
  if (id == "zevuvozered") return "Zevuvozered";
  // Chosen to read as a subject in error texts, as in "The provider request failed: ...".
  return "The provider";
}

}  // namespace tessa::llm
