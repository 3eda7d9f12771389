/*
 * Pins both directions of the translation between stored chat messages and the Anthropic message
 * format. The request tests build a body from a conversation, one through a full chat call whose
 * request the fake server records, the other by calling request_body with no server at all. The
 * reply tests hand finished JSON to anthropic_reply, and the last one passes the resulting
 * provider state back through anthropic_messages, so that one turn makes the whole round trip.
 */
#include "llm/anthropic.h"

#include <gtest/gtest.h>

#include "support.h"

namespace tessa::llm {
namespace {

using testing::FakeProvider;
namespace fake = testing::fake;

// Arguments are taken as any JSON value because stored calls differ: usually a string that itself
// holds JSON, sometimes the object directly.
json stored_call(const std::string& id, const std::string& name, const json& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

TEST(AnthropicRequest, GoldenBodyAndHeaders) {
  FakeProvider server;
  server.push(fake::anthropic_reply(json::array({{{"type", "text"}, {"text", "fine"}}})));
  // The untidy values are deliberate input: " High " must still select the 16000 thinking budget,
  // and the trailing slashes of the base must not reach the path, which is expected as
  // /v1/messages.
  AnthropicClient client({"anthropic", "claude-x", " High ", server.base_url() + "/v1//", "ak-1", 100});

  // Each call takes another route to "input": a string is parsed, so "7" becomes the number 7;
  // unparsable text becomes {}; a call with no function gets an empty name and {}; an object is
  // passed on unchanged.
  json calls = json::array({stored_call("t1", "read_file", "{\"path\":\"a\"}"), stored_call("t2", "glob", "7"),
                            stored_call("t3", "x", "not json"), json{{"id", "t4"}}, stored_call("t5", "y", json{{"k", 1}})});
  // Only the first system text becomes the top-level "system"; the second appears nowhere in the
  // body. Of the images, only the user's base64 data URL becomes an image block: the file path,
  // the https link and the image on the tool message yield none. The tool message has no call id,
  // hence the null tool_use_id.
  std::vector<ChatMessage> conversation{
      {"system", "first system"},
      {"user", "look", std::vector<std::string>{"data:image/jpeg;base64,QUJD", "/tmp/file.png"}},
      {"assistant", "ok", std::nullopt, std::nullopt, std::nullopt, calls},
      {"tool", "result", std::vector<std::string>{"data:image/png;base64,QQ=="}, std::nullopt, "read_file"},
      {"system", "second system"},
      {"developer", "dev", std::vector<std::string>{}},
      {"assistant", ""},
      {"user", "", std::vector<std::string>{"https://x"}},
  };
  // A tool needs a function with a name, so the last three entries are skipped. "done" shows the
  // defaults: an empty description and a bare object schema.
  json tools = json::parse(R"([
    {"type":"function","function":{"name":"read_file","description":"Read","parameters":{"type":"object","properties":{}}}},
    {"type":"function","function":{"name":"done"}},
    {"type":"function","function":{"description":"nameless"}},
    {"no_function":true}, 5])");
  ChatReply reply = client.chat(conversation, tools, {}, nullptr);
  EXPECT_EQ(reply.content, "fine");

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), std::optional<std::string>("ak-1"));
  EXPECT_EQ(request.header("anthropic-version"), std::optional<std::string>("2023-06-01"));
  EXPECT_EQ(request.header("content-type"), std::optional<std::string>("application/json"));
  EXPECT_FALSE(request.header("authorization"));
  // Object keys compare in any order but arrays do not, so this fixes the block order too: the
  // assistant's tool_use blocks stand before its text.
  const json expected = json::parse(R"({
    "max_tokens": 32000,
    "messages": [
      {"content": [{"text": "look", "type": "text"},
                   {"source": {"data": "QUJD", "media_type": "image/jpeg", "type": "base64"}, "type": "image"}], "role": "user"},
      {"content": [{"id": "t1", "input": {"path": "a"}, "name": "read_file", "type": "tool_use"},
                   {"id": "t2", "input": 7, "name": "glob", "type": "tool_use"},
                   {"id": "t3", "input": {}, "name": "x", "type": "tool_use"},
                   {"id": "t4", "input": {}, "name": "", "type": "tool_use"},
                   {"id": "t5", "input": {"k": 1}, "name": "y", "type": "tool_use"},
                   {"text": "ok", "type": "text"}], "role": "assistant"},
      {"content": [{"content": "result", "tool_use_id": null, "type": "tool_result"}], "role": "user"},
      {"content": "dev", "role": "developer"},
      {"content": [], "role": "assistant"},
      {"content": [], "role": "user"}
    ],
    "model": "claude-x",
    "system": "first system",
    "thinking": {"budget_tokens": 16000, "type": "enabled"},
    "tools": [
      {"description": "Read", "input_schema": {"properties": {}, "type": "object"}, "name": "read_file"},
      {"description": "", "input_schema": {"type": "object"}, "name": "done"}
    ]
  })");
  // Comparing the whole body also catches a field too many, which separate checks of single keys
  // would miss.
  EXPECT_EQ(request.json_body(), expected);
}

TEST(AnthropicRequest, EffortAndEmptyConversation) {
  // In the rows with thinking, max_tokens is 16000 plus the budget, for example 16000 + 2000 =
  // 18000 for "low". An unknown effort leaves 16000 and no thinking. The last row has another
  // host: there "max" travels as reasoning_effort and no budget is added.
  struct Case {
    const char* base;
    const char* effort;
    json max_tokens;
    json thinking;
    json reasoning_effort;
  } cases[] = {
      {"https://api.example/v1", "low", 18000, {{"budget_tokens", 2000}, {"type", "enabled"}}, nullptr},
      {"https://api.example/v1", "medium", 24000, {{"budget_tokens", 8000}, {"type", "enabled"}}, nullptr},
      {"https://api.example/v1", "max", 48000, {{"budget_tokens", 32000}, {"type", "enabled"}}, nullptr},
      {"https://api.example/v1", "turbo", 16000, nullptr, nullptr},
      {"https://api.zevuvozered.example/provider/v1", "max", 16000, nullptr, "max"},
  };
  for (const auto& c : cases) {
    AnthropicClient client({"anthropic", "m", c.effort, std::string(c.base), std::nullopt, 100});
    json body = client.request_body({}, json());
    EXPECT_EQ(body["max_tokens"], c.max_tokens) << c.effort;
    // value() gives null for a missing key, so a null in the table stands for a field that is not
    // sent.
    EXPECT_EQ(body.value("thinking", json()), c.thinking) << c.effort;
    EXPECT_EQ(body.value("reasoning_effort", json()), c.reasoning_effort) << c.effort;
    EXPECT_EQ(body["messages"], json::array());
    EXPECT_EQ(body["system"], "");
    EXPECT_EQ(body["tools"], json::array());
  }
}

TEST(AnthropicReply, BlocksCallbacksAndFinishReason) {
  // The odd blocks probe the edges: text without its field counts as empty but still fires the
  // callback, the redacted block fires none, a missing input becomes {}, and an empty id is kept.
  // The last three entries, of unknown type, no type and no object, are passed over.
  json reply = json::parse(R"({"content": [
      {"type": "thinking", "thinking": "hmm", "signature": "sig1"},
      {"type": "text", "text": "a"}, {"type": "text"}, {"type": "text", "text": "b"},
      {"type": "redacted_thinking", "data": "opaque"},
      {"type": "tool_use", "id": "", "name": "read_file"},
      {"type": "tool_use", "id": "tu_2", "name": "glob", "input": {"pattern": "*"}},
      {"type": "server_tool_use", "id": "s"}, {"text": "untyped"}, 3],
    "stop_reason": "tool_use"})");
  // All three callbacks append to one list, so the order across the kinds of event is checked as
  // well as their contents.
  std::vector<std::string> events;
  StreamCallbacks callbacks{[&](const std::string& t) { events.push_back("text:" + t); },
                            [&](const std::string& t) { events.push_back("reasoning:" + t); },
                            [&](const ToolCall& c) { events.push_back("tool:" + c.name); }};
  ChatReply r = anthropic_reply(reply, callbacks);
  EXPECT_EQ(r.content, "ab");
  EXPECT_EQ(r.reasoning, "hmm");
  EXPECT_EQ(events, (std::vector<std::string>{"reasoning:hmm", "text:a", "text:", "text:b", "tool:read_file", "tool:glob"}));
  EXPECT_EQ(test::calls_json(r.tool_calls),
            json::parse(R"([{"id":"","name":"read_file","arguments":{}},{"id":"tu_2","name":"glob","arguments":{"pattern":"*"}}])"));
  EXPECT_EQ(r.finish_reason, "tool_use");
  EXPECT_EQ(r.usage, TokenUsage{});

  StreamCallbacks none;
  // Any string is kept as the finish reason, even an empty one; a number, or a reply that is not
  // an object, falls back to "end_turn".
  EXPECT_EQ(anthropic_reply(json::parse(R"({"stop_reason": ""})"), none).finish_reason, "");
  EXPECT_EQ(anthropic_reply(json::parse(R"({"stop_reason": 5})"), none).finish_reason, "end_turn");
  EXPECT_EQ(anthropic_reply(json::array(), none).finish_reason, "end_turn");
}

TEST(AnthropicReply, ThinkingBlocksGoBackBeforeToolUse) {
  // With thinking on, the service requires the turn's thinking blocks (with their signatures)
  // ahead of its tool_use blocks when the tool results are sent.
  json reply = json::parse(R"({"content": [
      {"type": "thinking", "thinking": "plan", "signature": "sig1"},
      {"type": "redacted_thinking", "data": "opaque"},
      {"type": "tool_use", "id": "tu_1", "name": "read_file", "input": {"path": "a"}}], "stop_reason": "tool_use"})");
  // No callback is set although thinking and tool blocks arrive, so the parser has to cope with
  // unset callbacks.
  StreamCallbacks none;
  ChatReply r = anthropic_reply(reply, none);
  ChatMessage assistant{"assistant", r.content, std::nullopt, std::nullopt, std::nullopt,
                        json::array({stored_call("tu_1", "read_file", "{\"path\":\"a\"}")})};
  // The stored call holds just id, name and arguments, so the signature and the redacted data can
  // come back only through this field. Whoever builds the assistant message from a reply must copy
  // it, or the blocks are lost.
  assistant.provider_state = r.provider_state;
  json messages = anthropic_messages({{"user", "go"}, assistant, {"tool", "text", std::nullopt, "tu_1", "read_file"}});
  // Index 1 is the assistant turn, after the user's. Its text is empty and adds no block, leaving
  // the two thinking blocks ahead of the call.
  EXPECT_EQ(messages[1]["content"], json::parse(R"([
      {"type": "thinking", "thinking": "plan", "signature": "sig1"},
      {"type": "redacted_thinking", "data": "opaque"},
      {"type": "tool_use", "id": "tu_1", "name": "read_file", "input": {"path": "a"}}])"));
  // The message's JSON form does not carry it.
  EXPECT_FALSE(chat_message_to_json(assistant).contains("provider_state"));
}

}  // namespace
}  // namespace tessa::llm
