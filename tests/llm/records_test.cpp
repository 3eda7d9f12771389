/*
 * Runs tables of inputs through the chat-message decoder and the data-URL splitter and compares
 * what comes out. A message row is decoded and encoded again, so it expects either the full JSON
 * form or the text of the decoding error. A URL row expects a media type with a payload, or no
 * result. Rows share no state, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include "core/args.h"
#include "llm/data_url.h"
#include "llm/provider.h"

namespace tessa::llm {
namespace {

// An absent `content` becomes an empty string and other absent fields come back as null, but
// `role` must be there, and an explicit null for `content` is refused. The array form goes by
// position and needs six elements, so `["user","hi"]` fails with length 2.
TEST(ChatMessageJson, DecodesObjectsAndArrays) {
  struct Case {
    const char* input;
    std::string result;  // the message's JSON form, or the error text
  } cases[] = {
      {R"({"role":"user"})", R"({"role":"user","content":"","images":null,"tool_call_id":null,"tool_name":null,"tool_calls":null})"},
      {R"({"role":"tool","content":"x","images":[],"tool_call_id":"c","tool_name":"t","tool_calls":"text","extra":1})",
       R"({"role":"tool","content":"x","images":[],"tool_call_id":"c","tool_name":"t","tool_calls":"text"})"},
      {R"({"role":"assistant","tool_calls":5,"images":null,"tool_name":null})",
       R"({"role":"assistant","content":"","images":null,"tool_call_id":null,"tool_name":null,"tool_calls":5})"},
      {R"(["user","hi",["data:,A"],null,null,null])",
       R"({"role":"user","content":"hi","images":["data:,A"],"tool_call_id":null,"tool_name":null,"tool_calls":null})"},
      {R"({"content":"x"})", "missing field `role`"},
      {R"({"role":"user","content":null})", "invalid type: null, expected a string"},
      {R"({"role":3})", "invalid type: integer `3`, expected a string"},
      {R"({"role":"user","images":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"role":"user","images":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"role":"user","tool_name":false})", "invalid type: boolean `false`, expected a string"},
      {R"("user")", "invalid type: string \"user\", expected struct ChatMessage"},
      {R"(["user","hi"])", "invalid length 2, expected struct ChatMessage with 6 elements"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = util::dump_compact(chat_message_to_json(chat_message_from_json(json::parse(c.input))));
    } catch (const core::DecodeError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.input;
  }
}

// The payload starts after the first comma, so `data:text/plain,a,b` gives `a,b`. The media type
// is trimmed but keeps its case, and an empty one becomes image/png.
TEST(DataUrl, SplitsMediaTypeAndPayload) {
  struct Case {
    const char* url;
    std::optional<std::pair<std::string, std::string>> parts;
  } cases[] = {
      {"data:image/jpeg;base64,QUJD", {{"image/jpeg", "QUJD"}}},
      {"data:;base64,QUJD", {{"image/png", "QUJD"}}},
      {"data:,QUJD", {{"image/png", "QUJD"}}},
      {" data:image/png;base64,QUJD", std::nullopt},
      {"DATA:image/png;base64,QUJD", std::nullopt},
      {"data: image/webp ;base64,QUJD", {{"image/webp", "QUJD"}}},
      {"data:image/png;base64", std::nullopt},
      {"data:text/plain,a,b", {{"text/plain", "a,b"}}},
      {"https://example.com/a.png", std::nullopt},
      {"data:image/gif;base64,", {{"image/gif", ""}}},
      {"data:Image/PNG;charset=x;base64, not base64 ", {{"Image/PNG", " not base64 "}}},
  };
  for (const auto& c : cases) {
    auto got = parse_data_url(c.url);
    // ASSERT leaves the test on a mismatch; otherwise a row expecting nullopt could have its empty
    // `parts` dereferenced below.
    ASSERT_EQ(got.has_value(), c.parts.has_value()) << c.url;
    if (got) {
      EXPECT_EQ(got->media_type, c.parts->first) << c.url;
      EXPECT_EQ(got->payload, c.parts->second) << c.url;
    }
  }
}

}  // namespace
}  // namespace tessa::llm
