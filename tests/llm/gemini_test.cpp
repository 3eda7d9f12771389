/*
 * Checks the translation to and from Gemini's format. The request test sends a conversation full
 * of odd cases through a client to a scripted server and compares the recorded body with a
 * complete expected document. The reply test hands JSON directly to gemini_reply and watches the
 * callbacks, the generated call ids and the finish reason. The two directions meet in
 * provider_state: what a reply stores there must reappear when gemini_contents builds the next
 * request.
 */
#include "llm/gemini.h"

#include <gtest/gtest.h>

#include "support.h"

namespace tessa::llm {
namespace {

using testing::FakeProvider;
namespace fake = testing::fake;

TEST(GeminiRequest, GoldenBodyAndKeyInHeader) {
  FakeProvider server;
  server.push(fake::gemini_reply(json::array({{{"text", "hi"}}})));
  // The plus, slash and blank would need escaping in a URL. In the header they must arrive
  // unchanged.
  const std::string key = "AIza+key/with space";
  // The address in the config is not used by this client; the second constructor argument decides
  // where requests go.
  GeminiClient client({"gemini", "gemini-2.5-pro", "high", std::string("https://ignored.example"), key, 100},
                      server.base_url());
  // Call "a" is well formed, "b" has arguments that do not parse, "c" has none and 7 is no object.
  // None is dropped: the last three are sent with empty args, and the 7 also with an empty name.
  json calls = json::parse(R"([
      {"id":"a","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"x\"}"}},
      {"id":"b","type":"function","function":{"name":"read_file","arguments":"broken"}},
      {"id":"c","type":"function","function":{"name":"glob"}}, 7])");
  // Only the first system message is sent. The three tool results in a row become one "function"
  // turn, and "two", which has no name, is sent with null instead of the name of call "b". The
  // data URL becomes inlineData while the file path is left out. An empty user message keeps one
  // empty text part, but an empty assistant message has no parts.
  std::vector<ChatMessage> conversation{
      {"system", "S1"},
      {"user", "hi"},
      {"system", "S2"},
      {"assistant", "", std::nullopt, std::nullopt, std::nullopt, calls},
      {"tool", "one", std::nullopt, "a", "read_file"},
      {"tool", "two", std::nullopt, "b"},
      {"tool", "three", std::nullopt, "c", "glob"},
      {"user", "", std::vector<std::string>{"data:image/jpeg;base64,QUJD", "/tmp/x.png"}},
      {"user", ""},
      {"assistant", ""},
  };
  // A declaration without a name is dropped, and a missing description is sent as an empty string.
  json tools = json::parse(R"([{"type":"function","function":{"name":"read_file","parameters":{"type":"object"}}},
                              {"type":"function","function":{"description":"no name"}}])");
  client.chat(conversation, tools, {}, nullptr);

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/v1beta/models/gemini-2.5-pro:generateContent");
  EXPECT_EQ(request.header("x-goog-api-key"), key);
  EXPECT_EQ(request.header("content-type"), std::optional<std::string>("application/json"));
  // The key must not travel as a query parameter, where it would be part of the address.
  EXPECT_EQ(request.path.find("key"), std::string::npos);
  const json expected = json::parse(R"({
    "contents": [
      {"parts": [{"text": "hi"}], "role": "user"},
      {"parts": [{"functionCall": {"args": {"path": "x"}, "name": "read_file"}},
                 {"functionCall": {"args": {}, "name": "read_file"}},
                 {"functionCall": {"args": {}, "name": "glob"}},
                 {"functionCall": {"args": {}, "name": ""}}], "role": "model"},
      {"parts": [{"functionResponse": {"name": "read_file", "response": {"result": "one"}}},
                 {"functionResponse": {"name": null, "response": {"result": "two"}}},
                 {"functionResponse": {"name": "glob", "response": {"result": "three"}}}], "role": "function"},
      {"parts": [{"inlineData": {"data": "QUJD", "mimeType": "image/jpeg"}}], "role": "user"},
      {"parts": [{"text": ""}], "role": "user"},
      {"parts": [], "role": "model"}
    ],
    "systemInstruction": {"parts": [{"text": "S1"}]},
    "tools": [{"functionDeclarations": [{"description": "", "name": "read_file", "parameters": {"type": "object"}}]}]
  })");
  EXPECT_EQ(request.json_body(), expected);

  // Without a system message or tools the keys are still there.
  json bare = client.request_body({}, json());
  EXPECT_EQ(bare["systemInstruction"], json::parse(R"({"parts":[{"text":""}]})"));
  EXPECT_EQ(bare["tools"], json::parse(R"([{"functionDeclarations":[]}])"));
}

TEST(GeminiReply, PartsCallbacksIdsAndFinish) {
  // A text that is not a string and a part that is no object are skipped, but a malformed
  // functionCall still counts as a call with an empty name.
  json reply = json::parse(R"({"candidates": [{"content": {"parts": [
      {"text": "Hel"}, {"text": "lo"}, {"text": 5},
      {"functionCall": {"name": "read_file", "args": {"path": "a"}}, "thoughtSignature": "sig-a"},
      {"functionCall": {"name": "read_file", "args": {"path": "b"}}},
      {"functionCall": "odd"}, "not an object"]}, "finishReason": "MAX_TOKENS"}]})");
  std::vector<std::string> events;
  StreamCallbacks callbacks{[&](const std::string& t) { events.push_back("text:" + t); }, nullptr,
                            [&](const ToolCall& c) { events.push_back("tool:" + c.id); }};
  ChatReply r = gemini_reply(reply, callbacks);
  EXPECT_EQ(r.content, "Hello");
  // The ids are built from the function name, and a repeated name gets a number: the second
  // read_file becomes gemini_read_file_2. Events follow the order of the parts.
  EXPECT_EQ(events, (std::vector<std::string>{"text:Hel", "text:lo", "tool:gemini_read_file", "tool:gemini_read_file_2",
                                              "tool:gemini_"}));
  EXPECT_EQ(test::calls_json(r.tool_calls), json::parse(R"([
      {"id": "gemini_read_file", "name": "read_file", "arguments": {"path": "a"}},
      {"id": "gemini_read_file_2", "name": "read_file", "arguments": {"path": "b"}},
      {"id": "gemini_", "name": "", "arguments": {}}])"));
  EXPECT_EQ(r.finish_reason, "MAX_TOKENS");

  // The thought signature returns on the matching call of the next request.
  ChatMessage assistant{"assistant", "", std::nullopt, std::nullopt, std::nullopt, json::parse(R"([
      {"id":"gemini_read_file","type":"function","function":{"name":"read_file","arguments":"{}"}},
      {"id":"gemini_read_file_2","type":"function","function":{"name":"read_file","arguments":"{}"}}])")};
  // The caller has to carry this state over to the stored message; the tool calls alone do not
  // hold the signature.
  assistant.provider_state = r.provider_state;
  json contents = gemini_contents({assistant});
  // Only the call that came with a signature gets one back; the second has no such key at all, not
  // an empty one.
  EXPECT_EQ(contents[0]["parts"][0].value("thoughtSignature", ""), "sig-a");
  EXPECT_FALSE(contents[0]["parts"][1].contains("thoughtSignature"));

  StreamCallbacks none;
  // Wrong shapes do not throw. An object with a "0" key is not taken for an array, and a finish
  // reason that is no string becomes "STOP".
  for (const char* doc : {R"({})", R"({"candidates":[{"finishReason":3}]})", R"([1])", R"({"candidates":{"0":1}})"}) {
    ChatReply e = gemini_reply(json::parse(doc), none);
    EXPECT_EQ(e.content, "") << doc;
    EXPECT_TRUE(e.tool_calls.empty()) << doc;
    EXPECT_EQ(e.finish_reason, "STOP") << doc;
  }
  // An empty finish reason is still a string, so it is kept and not replaced by the default.
  EXPECT_EQ(gemini_reply(json::parse(R"({"candidates":[{"finishReason":""}]})"), none).finish_reason, "");
}

}  // namespace
}  // namespace tessa::llm
