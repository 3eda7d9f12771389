/*
 * Feeds text to a ThinkTagSplitter in pieces and checks the segments each push gives back and what
 * flush still holds. The flag in a segment is true for reasoning, the text between the think tags.
 * A tag may be cut between pushes, so a tail that could begin one is held until later text settles
 * it.
 */
#include "llm/think_tags.h"

#include <gtest/gtest.h>

namespace tessa::llm {
namespace {

using Segments = std::vector<ThinkSegment>;

// Outside a block, `a<` gives `a` and holds `<`; the next push `b</` proves that `<` was text, so
// `<b` goes out and `</` is held.
TEST(ThinkTags, SplitsAcrossPushes) {
  struct Case {
    const char* name;
    std::vector<std::string> pushes;
    std::vector<Segments> outputs;  // per push
    std::optional<ThinkSegment> flushed;
  } cases[] = {
      {"plain text", {"a < b", "c"}, {{{"a < b", false}}, {{"c", false}}}, std::nullopt},
      {"tags cut in pieces",
       {"<thi", "nk>plan</th", "ink>answer"},
       {{}, {{"plan", true}}, {{"answer", false}}},
       std::nullopt},
      {"stray closing tag dropped", {"a</think>b"}, {{{"a", false}, {"b", false}}}, std::nullopt},
      {"open tag inside a block is reasoning", {"<think>x<think>y</think>z"}, {{{"x<think>y", true}, {"z", false}}}, std::nullopt},
      {"tails held outside", {"a<", "b</", "c<t"}, {{{"a", false}}, {{"<b", false}}, {{"</c", false}}}, ThinkSegment{"<t", false}},
      {"tails inside: < and </ held, <t not", {"<think>r<", "s<t"}, {{{"r", true}}, {{"<s<t", true}}}, std::nullopt},
      {"other character after < goes out at once", {"x<a"}, {{{"x<a", false}}}, std::nullopt},
      {"held tail flushed as its kind", {"<thi"}, {{}}, ThinkSegment{"<thi", false}},
      {"never closed", {"ans<think>deep", " more</thin"}, {{{"ans", false}, {"deep", true}}, {{" more", true}}},
       ThinkSegment{"</thin", true}},
      {"upper case is text", {"<THINK>x</THINK>"}, {{{"<THINK>x</THINK>", false}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ThinkTagSplitter s;
    for (std::size_t i = 0; i < c.pushes.size(); ++i) EXPECT_EQ(s.push(c.pushes[i]), c.outputs[i]) << c.name << " #" << i;
    EXPECT_EQ(s.flush(), c.flushed) << c.name;
    // The first flush must empty the held tail, so a second finds nothing.
    EXPECT_EQ(s.flush(), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace tessa::llm
