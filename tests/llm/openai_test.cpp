/*
 * Checks the OpenAI-style client from the request it writes to the reply it assembles out of an
 * event stream. A scripted server records the request and plays back bodies in chosen pieces, so
 * the tests control where lines, characters and tags are cut. Streamed data reaches the caller
 * twice, through the callbacks while it arrives and in the final ChatReply, and the stream tests
 * compare both. The rules for the request body and the effort setting are also tested by direct
 * calls without a network.
 */
#include "llm/openai.h"

#include <gtest/gtest.h>

#include <thread>

#include "llm/registry.h"
#include "support.h"

namespace tessa::llm {
namespace {

using testing::FakeProvider;
using testing::FakeResponse;
namespace fake = testing::fake;
using test::outcome_of;

constexpr const char* kKey = "sk-SECRET-4242";

// Points a client at the scripted server. The defaults suit the stream tests, so only tests about
// the request itself need to override them.
ProviderConfig config_for(const FakeProvider& server, std::string provider = "openai", std::string model = "gpt-test",
                          std::string effort = "medium", std::optional<std::string> key = kKey) {
  return {std::move(provider), std::move(model), std::move(effort), server.base_url() + "/v1", std::move(key), 100};
}

TEST(OpenAiRequest, GoldenBodyAndHeaders) {
  FakeProvider server;
  server.push(fake::openai_stream({fake::openai_text("ok")}));
  // The effort is trimmed and lowered before use, so "  HIGH " must arrive as "high".
  ProviderConfig config = config_for(server, "deepseek", "deepseek-reasoner", "  HIGH ");
  // Trailing slashes are removed before the path is added; otherwise the request would go to
  // /v1///chat/completions.
  config.base_url = server.base_url() + "/v1//";
  OpenAiClient client(config);

  // With images the content becomes a list, text first and then the images in order. Both data
  // URLs and web addresses are passed on as they are.
  ChatMessage user{"user", "look", std::vector<std::string>{"data:image/png;base64,QUJD", "https://x/y.png"}};
  // Without text there is no text part, not even an empty one.
  ChatMessage images_only{"user", "", std::vector<std::string>{"data:image/jpeg;base64,AA"}};
  ChatMessage system_with_image{"system", "sys", std::vector<std::string>{"data:image/png;base64,Qg=="}};
  json stored_calls = json::parse(R"([{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}}])");
  // Empty content beside tool calls is sent as null, not as an empty string.
  ChatMessage assistant{"assistant", "", std::nullopt, std::nullopt, std::nullopt, stored_calls};
  // Images on a tool message are left out and its name is not sent. The missing call id goes out
  // as null, so the key is still present.
  ChatMessage tool{"tool", "file text", std::vector<std::string>{"data:image/png;base64,QQ=="}, std::nullopt, "read_file"};
  // An empty image list counts as no images, and the content stays a plain string.
  ChatMessage assistant_text{"assistant", "done", std::vector<std::string>{}};
  json tools = json::parse(R"([{"type":"function","function":{"name":"read_file","parameters":{"type":"object"}}}])");

  ChatReply reply = client.chat({system_with_image, user, images_only, assistant, tool, assistant_text}, tools, {}, nullptr);
  EXPECT_EQ(reply.content, "ok");

  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), std::optional<std::string>("Bearer sk-SECRET-4242"));
  EXPECT_EQ(request.header("content-type"), std::optional<std::string>("application/json"));
  EXPECT_FALSE(request.header("user-agent"));
  const json expected = json::parse(R"({
    "messages": [
      {"content": [{"text": "sys", "type": "text"}, {"image_url": {"url": "data:image/png;base64,Qg=="}, "type": "image_url"}], "role": "system"},
      {"content": [{"text": "look", "type": "text"},
                   {"image_url": {"url": "data:image/png;base64,QUJD"}, "type": "image_url"},
                   {"image_url": {"url": "https://x/y.png"}, "type": "image_url"}], "role": "user"},
      {"content": [{"image_url": {"url": "data:image/jpeg;base64,AA"}, "type": "image_url"}], "role": "user"},
      {"content": null, "role": "assistant", "tool_calls": [{"function": {"arguments": "{\"path\":\"a\"}", "name": "read_file"}, "id": "c1", "type": "function"}]},
      {"content": "file text", "role": "tool", "tool_call_id": null},
      {"content": "done", "role": "assistant"}
    ],
    "model": "deepseek-reasoner",
    "reasoning_effort": "high",
    "stream": true,
    "stream_options": {"include_usage": true},
    "tools": [{"function": {"name": "read_file", "parameters": {"type": "object"}}, "type": "function"}]
  })");
  // Compares parsed values, which ignores key order; the order is checked on the raw text below,
  // whose first 12 characters are the brace, the quoted name and the colon.
  EXPECT_EQ(request.json_body(), expected);
  // Keys are written in ascending order, compactly.
  EXPECT_EQ(request.body.substr(0, 12), "{\"messages\":");
}

TEST(OpenAiRequest, ToolsKeyOnlyForNonEmptyArrays) {
  FakeProvider server;
  OpenAiClient client(config_for(server));
  // Null, an empty array and an object all leave the key out, rather than sending it empty.
  for (const json& tools : {json(), json::array(), json::object()})
    EXPECT_FALSE(client.request_body({}, tools).contains("tools")) << tools.dump();
}

// Whether an effort is sent depends on provider, model and value together. The same "high" is
// passed on for deepseek-reasoner but not for deepseek-v4-flash, and o3 accepts it under openai
// but not under opencode. Provider and model are compared without regard to case, and an unknown
// value such as "extreme" is dropped, not replaced by a default.
TEST(OpenAiRequest, EffortRule) {
  struct Case {
    const char* provider;
    const char* model;
    const char* effort;
    // Empty when no effort is to be sent.
    std::optional<std::string> sent;
  } cases[] = {
      {"deepseek", "deepseek-reasoner", " HIGH ", "high"},
      {"deepseek", "deepseek-v4-flash", "high", std::nullopt},
      {"glm", "glm-5.2", "low", "low"},
      {"openai", "O3-mini", "max", "max"},
      {"zevuvozered", "gpt-5.4-mini", "max", "max"},
      {"ZEVUVOZERED", "anything", "medium", "medium"},
      {"opencode", "o3", "high", std::nullopt},
      {"openai", "o3", "extreme", std::nullopt},
      {"openai", "o3", "", std::nullopt},
      {" zevuvozered", "gpt", "low", std::nullopt},  // provider is not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(openai_effort(c.provider, c.model, c.effort), c.sent) << c.provider << " " << c.model;
}

// A response body and the reply expected from it. The pieces may end anywhere, even inside a
// character, a tag or a line.
struct StreamCase {
  const char* name;
  std::vector<std::string> pieces;  // the body, piece by piece
  // Text outside think tags. An event counts only once its line has ended, so "lost", with no line
  // feed behind it, does not appear. A [DONE] line ends the reply and an event after it is
  // ignored. Invalid UTF-8 bytes are replaced by U+FFFD, but the first half of a character is held
  // until the rest arrives.
  std::string content;
  // Reasoning comes from separate fields or from think tags in the text. One field is chosen per
  // event, and an empty reasoning_content still wins, which is why "skipped" is not shown. A block
  // left open is flushed at the end together with its half tag, giving "deep <thi".
  std::string reasoning;
  // Argument pieces are joined per call and then parsed; blank or broken text such as "oops"
  // becomes an empty object. Indexes below the first one seen are filled with empty calls. Missing
  // or repeated ids are replaced by the next free call_tv number: with call_tv_1 given to the
  // first call, the two that bring the same id become call_tv_2 and call_tv_3, so the last,
  // arriving as call_tv_3, has to become call_tv_4.
  const char* tool_calls;  // JSON
  // A later null does not erase a reason already received, so "length" survives the events behind
  // it.
  std::string finish;
  // Input without the cached part, output, then cached tokens: a prompt of 1000 with 800 cached
  // gives 200, 20 and 800. In the second format cache reads and writes are added, 50 + 3 = 53, and
  // the negative output counts as 0. A usage of zeros leaves the earlier one standing, while any
  // other replaces it whole, so the earlier output of 5 is gone.
  TokenUsage usage;
};

// Runs each body through a complete client call, so line splitting, decoding, tag handling and
// call assembly are tested together.
TEST(OpenAiStream, Cases) {
  const std::string hello = fake::sse_line(fake::openai_text("Hello"));
  const StreamCase cases[] = {
      {"text, finish and usage",
       {hello, fake::sse_line(fake::openai_text(" world")), fake::sse_line(fake::openai_finish("stop")),
        fake::sse_line(fake::openai_usage(1000, 20, 800)), "data: [DONE]\n\n"},
       "Hello world", "", "[]", "stop", {200, 20, 800}},
      {"no data lines", {": keep-alive\n\n", "event: ping\n\n"}, "", "", "[]", "", {}},
      {"prefix forms, CRLF, [DONE] with blanks; nothing after it",
       {"data:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n",
        "data:data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n", "data:   [DONE]  \r\n", hello},
       "ab", "", "[]", "", {}},
      {"last event without line feed is lost, no [DONE]",
       {hello, "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}"}, "Hello", "", "[]", "", {}},
      {"UTF-8 character split between pieces; invalid byte replaced",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"h\xC3", "\xA9\"}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"content\":\"x\xFFy\"}}]}\n\n"},
       "h\xC3\xA9x\xEF\xBF\xBDy", "", "[]", "", {}},
      {"think tags split across events and inside a piece",
       {fake::sse_line(fake::openai_text("<thi")), fake::sse_line(fake::openai_text("nk>plan</th")),
        fake::sse_line(fake::openai_text("ink>answer")).substr(0, 20),
        fake::sse_line(fake::openai_text("ink>answer")).substr(20)},
       "answer", "plan", "[]", "", {}},
      {"a think block over whole events",
       {fake::sse_line(fake::openai_text("<think>")), fake::sse_line(fake::openai_text("plan")),
        fake::sse_line(fake::openai_text("</think>")), fake::sse_line(fake::openai_text("answer"))},
       "answer", "plan", "[]", "", {}},
      {"unclosed think block flushed at the end", {fake::sse_line(fake::openai_text("<think>deep <thi"))}, "", "deep <thi",
       "[]", "", {}},
      {"reasoning fields in their order of preference",
       {"data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"r1\",\"reasoning\":\"no\"}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"reasoning\":\"r2\"}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"reasoning_details\":[{\"type\":\"x\"},{\"text\":\"r3\"}]}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"\",\"reasoning\":\"skipped\"}}]}\n\n"},
       "", "r1r2r3", "[]", "", {}},
      {"error null is ordinary; bad JSON ignored; later zero usage keeps the earlier",
       {"data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"x\"},\"finish_reason\":\"length\"}]}\n\n",
        "data: {not json\n\n", fake::sse_line(fake::openai_usage(10, 5)),
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":null}],\"usage\":{\"prompt_tokens\":0}}\n\n",
        "data: {\"usage\":{\"input_tokens\":7,\"cache_read_input_tokens\":50,\"cache_creation_input_tokens\":3,"
        "\"output_tokens\":-4}}\n\n"},
       "x", "", "[]", "length", {7, 0, 53}},
      {"a repeated name: the last counts; an integer beyond 64 bits is no count",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\",\"content\":\"b\"}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}],"
        "\"usage\":{\"prompt_tokens\":99999999999999999999,\"completion_tokens\":2}}\n\n"},
       "bc", "", "[]", "", {0, 2, 0}},
      {"tool calls by index, arguments in pieces",
       {fake::sse_line(fake::openai_tool(0, "call_a", "read_file", "{\"pa")),
        fake::sse_line(fake::openai_tool(1, "call_b", "list_dir", "")), fake::sse_line(fake::openai_tool(0, "", "", "th\":1}")),
        fake::sse_line(fake::openai_tool(1, "", "", "[1,2]")), fake::sse_line(fake::openai_finish("tool_calls"))},
       "", "", R"([{"id":"call_a","name":"read_file","arguments":{"path":1}},{"id":"call_b","name":"list_dir","arguments":[1,2]}])",
       "tool_calls", {}},
      {"tool calls without index: a new id starts the next call",
       {"data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"x1\",\"function\":{\"name\":\"a\",\"arguments\":\"{\"}}]}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":\"}\"}}]}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"x2\",\"function\":{\"name\":\"b\",\"arguments\":\"oops\"}}]}}]}\n\n"},
       "", "", R"([{"id":"x1","name":"a","arguments":{}},{"id":"x2","name":"b","arguments":{}}])", "", {}},
      {"index 3 first: empty calls get generated ids",
       {fake::sse_line(fake::openai_tool(3, "call_z", "done", "  "))}, "", "",
       R"([{"id":"call_tv_1","name":"","arguments":{}},{"id":"call_tv_2","name":"","arguments":{}},)"
       R"({"id":"call_tv_3","name":"","arguments":{}},{"id":"call_z","name":"done","arguments":{}}])",
       "", {}},
      {"repeated and colliding ids are replaced",
       {fake::sse_line(fake::openai_tool(0, "", "a", "{}")), fake::sse_line(fake::openai_tool(1, "call_tv_1", "b", "{}")),
        fake::sse_line(fake::openai_tool(2, "call_tv_1", "c", "{}")), fake::sse_line(fake::openai_tool(3, "call_tv_3", "d", "{}"))},
       "", "",
       R"([{"id":"call_tv_1","name":"a","arguments":{}},{"id":"call_tv_2","name":"b","arguments":{}},)"
       R"({"id":"call_tv_3","name":"c","arguments":{}},{"id":"call_tv_4","name":"d","arguments":{}}])",
       "", {}},
  };
  FakeProvider server;
  // One client serves every case, so state left over from one stream, such as an open think block
  // or half a line, would show up in the next result.
  OpenAiClient client(config_for(server));
  for (const auto& c : cases) {
    server.push(FakeResponse::pieces(c.pieces));
    std::string streamed_text, streamed_reasoning;
    StreamCallbacks callbacks{[&](const std::string& t) { streamed_text += t; },
                              [&](const std::string& t) { streamed_reasoning += t; }, nullptr};
    auto o = outcome_of([&] { return client.chat({{"user", "hi"}}, json(), callbacks, nullptr); });
    // Stops the whole test, because after a failed call the reply holds nothing worth comparing.
    ASSERT_TRUE(o.ok) << c.name << ": " << o.message;
    EXPECT_EQ(o.reply.content, c.content) << c.name;
    EXPECT_EQ(o.reply.reasoning, c.reasoning) << c.name;
    // The pieces given to the callback must add up to the final content. This catches a tag start
    // that was held back and not released, or text that was delivered twice.
    EXPECT_EQ(streamed_text, c.content) << c.name;
    EXPECT_EQ(streamed_reasoning, c.reasoning) << c.name;
    EXPECT_EQ(test::calls_json(o.reply.tool_calls), json::parse(c.tool_calls)) << c.name;
    EXPECT_EQ(o.reply.finish_reason, c.finish) << c.name;
    EXPECT_EQ(o.reply.usage, c.usage) << c.name;
  }
}

// Sends the same bytes in pieces of different sizes and expects identical replies, which shows
// that no step depends on where the network happens to cut.
TEST(OpenAiStream, CutsAnywhereGiveTheSameReply) {
  // The euro sign takes three bytes and the emoji in the next line four, so small pieces cut
  // through both.
  std::string body = fake::sse_line(fake::openai_reasoning("weigh \xE2\x82\xAC"));
  // The "<b>" begins like a think tag, so it may have to be held back for a moment, but it must
  // come out as ordinary text.
  body += fake::sse_line(fake::openai_text("<think>inner \xF0\x9F\x99\x82</think>caf\xC3\xA9 <b>"));
  // This event ends in CRLF while the others come from sse_line, so one body may mix line endings.
  // A cut can also fall between the two characters.
  body += "data: " + fake::openai_tool(0, "call_1", "write_file", "{\"text\":\"\xC3\xA9\"}").dump() + "\r\n\r\n";
  body += fake::sse_line(fake::openai_finish("tool_calls")) + fake::sse_line(fake::openai_usage(12, 3, 2));
  body += "data: [DONE]";  // no final line feed: the end of the body finishes the reply
  FakeProvider server;
  OpenAiClient client(config_for(server));
  // The full size sends everything at once as the reference. One byte at a time hits every
  // possible cut, and the other sizes move the cuts to changing positions within lines and
  // characters.
  for (std::size_t every : {body.size(), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7)}) {
    server.push(FakeResponse::split(body, every));
    std::string text;
    StreamCallbacks callbacks;
    callbacks.on_text = [&](const std::string& t) { text += t; };
    ChatReply r = client.chat({{"user", "hi"}}, json(), callbacks, nullptr);
    EXPECT_EQ(r.content, "caf\xC3\xA9 <b>") << every;
    EXPECT_EQ(text, r.content) << every;
    // Text from the reasoning field and from the think block ends up in one string, in order of
    // arrival and with no separator.
    EXPECT_EQ(r.reasoning, "weigh \xE2\x82\xAC" "inner \xF0\x9F\x99\x82") << every;
    EXPECT_EQ(test::calls_json(r.tool_calls),
              json::parse("[{\"id\":\"call_1\",\"name\":\"write_file\",\"arguments\":{\"text\":\"\xC3\xA9\"}}]")) << every;
    EXPECT_EQ(r.finish_reason, "tool_calls") << every;
    // Two of the 12 prompt tokens were cached, which leaves 10.
    EXPECT_EQ(r.usage, (TokenUsage{10, 3, 2})) << every;
  }
}

TEST(OpenAiStream, TextIsDeliveredWhileTheStreamIsOpen) {
  FakeProvider server;
  FakeResponse r = fake::openai_stream({fake::openai_text("first"), fake::openai_text(" second")});
  // Holds back the second event only, so the first can be timed while the response is still open.
  r.chunks[1].delay = std::chrono::milliseconds(300);
  server.push(r);
  OpenAiClient client(config_for(server));
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first_at{};
  StreamCallbacks callbacks;
  callbacks.on_text = [&](const std::string& t) {
    if (t == "first") first_at = std::chrono::steady_clock::now() - start;
  };
  client.chat({{"user", "hi"}}, json(), callbacks, nullptr);
  // Below the 300 ms delay, so a client that gathered the whole stream before calling back would
  // fail here.
  EXPECT_LT(first_at, std::chrono::milliseconds(250));
}

TEST(OpenAiStream, LimitsOnLineLengthAndToolCallIndex) {
  FakeProvider server;
  OpenAiClient client(config_for(server));
  FakeResponse long_line;
  long_line.chunks.push_back({"data: {\"x\":\"", {}});
  // Seventeen pieces of 1 MiB without a line feed pass the 16 MiB limit for one line. Without the
  // limit an endless line would keep growing in memory.
  for (int i = 0; i < 17; ++i) long_line.chunks.push_back({std::string(1 << 20, 'a'), {}});
  server.push(long_line);
  auto o = outcome_of([&] { return client.chat({{"user", "hi"}}, json(), {}, nullptr); });
  // The overlong line is treated as a dropped stream before any text, and so as worth a retry.
  EXPECT_TRUE(o.transient);
  EXPECT_EQ(o.message, "OpenAI stream dropped: an event stream line exceeds 16 MiB");

  // Gaps below an index are filled with empty calls, so a huge index would create thousands of
  // them. Unlike the overlong line, this is final. The same client is used again, which also shows
  // that the failed stream left nothing behind.
  server.push(fake::openai_stream({fake::openai_tool(5000, "c", "x", "{}")}));
  o = outcome_of([&] { return client.chat({{"user", "hi"}}, json(), {}, nullptr); });
  EXPECT_FALSE(o.ok || o.transient);
  EXPECT_EQ(o.message, "provider stream error: tool call index 5000 is beyond the limit of 1024");
}

}  // namespace
}  // namespace tessa::llm
