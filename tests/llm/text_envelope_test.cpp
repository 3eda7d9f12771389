#include "llm/text_envelope.h"

#include <gtest/gtest.h>

#include "llm/openai.h"

namespace tessa::llm {
namespace {

std::string usual(std::string_view text) {
  return "{\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + std::string(text) +
         "\"},\"finish_reason\":null}]}";
}

// A stream of events with a member after the text that may hold the same text.
std::string decoy(std::string_view text, std::string_view after) {
  return "{\"choices\":[{\"delta\":{\"content\":\"" + std::string(text) + "\"},\"x\":\"" + std::string(after) + "\"}]}";
}

TEST(TextEnvelope, ReadsTextOnlyOnceTheSplitIsProven) {
  TextEnvelope envelope;
  envelope.learn(usual("a"), "a");
  EXPECT_EQ(envelope.text_of(usual("b")), std::nullopt);
  envelope.learn(usual("a"), "a");  // the same text proves nothing
  EXPECT_EQ(envelope.text_of(usual("b")), std::nullopt);
  envelope.learn(usual("b"), "b");
  EXPECT_EQ(envelope.text_of(usual("c d")), "c d");
  EXPECT_EQ(envelope.text_of(usual("")), "");
  EXPECT_EQ(envelope.text_of(usual("caf\xC3\xA9")), "caf\xC3\xA9");
  for (const char* taken_by_the_parser : {"a\\nb", "a\"b", "a\x01", "a\xFF", "a\xC3"})
    EXPECT_EQ(envelope.text_of(usual(taken_by_the_parser)), std::nullopt) << taken_by_the_parser;
  EXPECT_EQ(envelope.text_of(decoy("a", "b")), std::nullopt);

  // The text also found after it: the split falls on the decoy and is never proven there.
  TextEnvelope misled;
  misled.learn(decoy("a", "a"), "a");
  misled.learn(decoy("a", "a"), "a");
  EXPECT_EQ(misled.text_of(decoy("a", "z")), std::nullopt);
  misled.learn(decoy("a", "z"), "a");  // now split on the text
  misled.learn(decoy("b", "z"), "b");
  EXPECT_EQ(misled.text_of(decoy("q", "z")), "q");
}

struct Heard {
  std::string content;
  std::string reasoning;
  std::vector<std::string> pieces;
  std::string finish;
};

// Reads the events as one stream, its body fed in pieces: cut once at `cut`, or else in pieces of
// `every` bytes.
Heard read_stream(const std::vector<std::string>& events, std::size_t cut = std::string::npos,
                  std::size_t every = std::string::npos) {
  std::string body;
  for (const auto& e : events) body += "data: " + e + "\n\n";
  Heard heard;
  StreamCallbacks callbacks;
  callbacks.on_text = [&](const std::string& t) { heard.pieces.push_back(t); };
  OpenAiStreamReader reader(callbacks);
  const std::string_view all(body);
  if (cut < body.size()) {
    reader.feed(all.substr(0, cut));
    reader.feed(all.substr(cut));
  } else {
    for (std::size_t at = 0; at < body.size(); at += every) reader.feed(all.substr(at, every));
  }
  ChatReply reply = reader.finish();
  heard.content = reply.content;
  heard.reasoning = reply.reasoning;
  heard.finish = reply.finish_reason;
  return heard;
}

// Whatever follows a known envelope reads as each event would alone: texts the fast path takes and
// texts it must leave to the parser (escapes, quotes that change the event, bytes that make it no
// JSON, bytes to repair), events with more than text, and a decoy whose split must not be proven.
TEST(TextEnvelope, StreamReadsAsEachEventAlone) {
  const std::vector<std::string> variants = {
      usual("x"),
      usual("y z"),
      usual(""),
      usual("\xE2\x82\xAC"),
      usual("a\\nb\\\"c"),
      usual("p\",\"content\":\"q"),
      usual("p\"},\"finish_reason\":\"stop\"}]}"),
      usual("p\x01"),
      usual("p\xFF"),
      "{\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"f\"},\"finish_reason\":\"stop\"}]}",
      "{\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"r\",\"reasoning\":\"why\"}}]}",
      decoy("x", "x"),
      decoy("x", "y z"),
      decoy("y z", "y z"),
  };
  const std::vector<std::string> proven = {usual("p1"), usual("p2")};
  for (const auto& a : variants)
    for (const auto& b : variants)
      for (const auto& c : variants) {
        std::vector<std::string> events = proven;
        events.insert(events.end(), {a, b, c});
        Heard alone;
        for (const auto& e : events) {
          const Heard one = read_stream({e});
          alone.content += one.content;
          alone.reasoning += one.reasoning;
          alone.pieces.insert(alone.pieces.end(), one.pieces.begin(), one.pieces.end());
          if (!one.finish.empty()) alone.finish = one.finish;
        }
        const Heard together = read_stream(events);
        const std::string name = a + " | " + b + " | " + c;
        ASSERT_EQ(together.content, alone.content) << name;
        ASSERT_EQ(together.pieces, alone.pieces) << name;
        ASSERT_EQ(together.reasoning, alone.reasoning) << name;
        ASSERT_EQ(together.finish, alone.finish) << name;
      }
}

TEST(TextEnvelope, LinesCutAnywhereReadTheSame) {
  const std::vector<std::string> events = {usual("p1"), usual("p2"), usual(""), usual("one"), usual("a\\nb"), usual("two")};
  const std::vector<std::string> pieces = {"p1", "p2", "one", "a\nb", "two"};
  std::size_t size = 0;
  for (const auto& e : events) size += e.size() + 8;
  for (std::size_t n = 0; n <= size; ++n) {
    ASSERT_EQ(read_stream(events, n).pieces, pieces) << "cut at " << n;
    if (n > 0) {
      ASSERT_EQ(read_stream(events, std::string::npos, n).pieces, pieces) << "pieces of " << n;
    }
  }
}

}  // namespace
}  // namespace tessa::llm
