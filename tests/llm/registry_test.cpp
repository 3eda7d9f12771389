/*
 * Checks which client class a provider id and a model name lead to, and which base URL and display
 * name belong to an id. Several ids share one class, so the result of make_provider is judged by
 * its runtime type. Refusals arrive as exceptions, and their text is compared in the same column
 * as the client kinds.
 */
#include "llm/registry.h"

#include <gtest/gtest.h>

#include "llm/anthropic.h"
#include "llm/gemini.h"
#include "llm/openai.h"
#include "util/error.h"

namespace tessa::llm {
namespace {

// Finds the class by dynamic_cast, so the tests need no type tag on ChatProvider. A null pointer
// or a class outside these three gives "?", which no row expects.
std::string kind_of(const std::shared_ptr<ChatProvider>& p) {
  if (dynamic_cast<OpenAiClient*>(p.get())) return "openai";
  if (dynamic_cast<AnthropicClient*>(p.get())) return "anthropic";
  if (dynamic_cast<GeminiClient*>(p.get())) return "gemini";
  return "?";
}

// For opencode and zevuvozered the model name decides; openrouter stays with the OpenAI client
// even for `anthropic/claude`. Routing looks past leading blanks and case in the model, so `
// Claude-sonnet` goes to the Anthropic client, while `gp` is too short to count as a GPT model.
// Provider ids get no such leniency: `OpenAI` and ` openai` are unknown.
TEST(Registry, MakeProviderRoutesByProviderAndModel) {
  const std::string gemini_refusal = "OpenCode's Gemini models arrive in a later update; pick another model for now.";
  const std::string gpt_refusal = "OpenCode's GPT, Grok and Muse models arrive in a later update; pick another model for now.";
  struct Case {
    const char* provider;
    const char* model;
    std::string result;  // client kind, or the error text
  } cases[] = {
      {"openai", "gpt", "openai"},
      {"custom", "x", "openai"},
      {"deepseek", "x", "openai"},
      {"glm", "x", "openai"},
      {"openrouter", "anthropic/claude", "openai"},
      {"anthropic", "x", "anthropic"},
      {"gemini", "gemini-2.5", "gemini"},
      {"opencode", "  Claude-sonnet", "anthropic"},
      {"opencode", "qwen3", "anthropic"},
      {"opencode", "gpt-5.4-mini", gpt_refusal},
      {"opencode", "Grok-4", gpt_refusal},
      {"opencode", "muse", gpt_refusal},
      {"opencode", "gemini-3", gemini_refusal},
      {"opencode", "deepseek-v4-flash", "openai"},
      {"opencode", "gp", "openai"},
      {"opencode", "", "openai"},
      {"zevuvozered", "claude-opus", "anthropic"},
      {"zevuvozered", "glm-5.2", "openai"},
      {"OpenAI", "x", "unknown provider 'OpenAI'"},
      {" openai", "x", "unknown provider ' openai'"},
      {"", "x", "unknown provider ''"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = kind_of(make_provider({c.provider, c.model, "low", std::nullopt, std::nullopt, 100}));
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.provider << " / " << c.model;
  }
  // The routed client keeps the model as given.
  auto p = make_provider({"opencode", "  Claude-x", "low", std::nullopt, std::nullopt, 100});
  // A cast to a reference throws std::bad_cast on the wrong class, so a misrouted client ends the
  // test here.
  EXPECT_EQ(dynamic_cast<AnthropicClient&>(*p).model(), "  Claude-x");
  EXPECT_EQ(dynamic_cast<AnthropicClient&>(*p).base_url(), "https://opencode.ai/zen/v1");
}

// A blank override counts as absent, but one with text is used as it stands, outer spaces
// included. Display names ignore case and outer blanks, which the URL lookup does not do for ids.
TEST(Registry, BaseUrlsAndDisplayNames) {
  EXPECT_EQ(default_base_url("anthropic", std::nullopt), "https://api.anthropic.com/v1");
  EXPECT_EQ(default_base_url("deepseek", std::string("   ")), "https://api.deepseek.com");
  EXPECT_EQ(default_base_url("custom", std::nullopt), "https://api.openai.com/v1");
  EXPECT_EQ(default_base_url("Anthropic", std::nullopt), "https://api.openai.com/v1");  // byte for byte
  EXPECT_EQ(default_base_url("glm", std::string(" http://lan:8080/v1 ")), " http://lan:8080/v1 ");
  EXPECT_TRUE(default_base_url("zevuvozered", std::nullopt).ends_with("/provider/v1"));
  EXPECT_TRUE(default_base_url("openrouter", std::nullopt).ends_with("/api/v1"));
  EXPECT_TRUE(default_base_url("glm", std::nullopt).ends_with("/api/paas/v4"));

  struct Case {
    const char* id;
    const char* name;
  } names[] = {{"openai", "OpenAI"},         {" OpenAI ", "OpenAI"},   {"ANTHROPIC", "Anthropic"},
               {"gemini", "Gemini"},         {"openrouter", "OpenRouter"}, {"deepseek", "DeepSeek"},
               {"glm", "GLM"},               {"opencode", "OpenCode"}, {"zevuvozered", "Zevuvozered"},
               {"custom", "The provider"},   {"", "The provider"}};
  for (const auto& c : names) EXPECT_EQ(provider_display_name(c.id), c.name) << c.id;

  // Gemini ignores the override and the effort.
  auto g = make_provider({"gemini", "m", "high", std::string("http://127.0.0.1:1"), std::string("k"), 100});
  EXPECT_EQ(dynamic_cast<GeminiClient&>(*g).url(), "https://generativelanguage.googleapis.com/v1beta/models/m:generateContent");
}

}  // namespace
}  // namespace tessa::llm
