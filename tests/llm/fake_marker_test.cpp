// The scripted model service answers each request from the queue of the marker in its latest user message,
// so tests that share one service do not depend on the order they run in.
#include <gtest/gtest.h>

#include "fixtures/fake_provider.h"

namespace tessa::testing {
namespace {

// The search goes by role: system, assistant and tool messages are skipped even when they are
// newer. Content may be a string, a list of text parts or Gemini's "parts". The bare body "[road]"
// yields nothing because the text has to be parsed as JSON first.
TEST(FakeMarker, TheLatestUserMessageWithAMarkerNamesTheQueue) {
  std::map<std::string, std::deque<FakeResponse>> markers;
  // Indexing creates an empty queue for each name. The lookup is expected to work from the names
  // alone, with no reply queued. The closing bracket belongs to the name, so "[road]" does not
  // match inside "[road:stop]".
  for (const char* m : {"[road]", "[road:stop]", "[engine]"}) markers[m];
  const auto openai = [](json messages) { return json{{"model", "m"}, {"messages", messages}}.dump(); };
  const struct {
    const char* what;
    std::string body;
    // Empty when no known marker is found.
    std::string marker;
  } cases[] = {
      {"the one user message", openai({{{"role", "user"}, {"content", "[road] add a line"}}}), "[road]"},
      {"a later message of the same chat",
       openai({{{"role", "user"}, {"content", "[road] add a line"}},
               {{"role", "assistant"}, {"content", "done"}},
               {{"role", "user"}, {"content", "[road:stop] run it"}}}),
       "[road:stop]"},
      {"a marker in the model's own tool call or a tool result does not count",
       openai({{{"role", "system"}, {"content", "[engine]"}},
               {{"role", "user"}, {"content", "[road] hand it over"}},
               {{"role", "assistant"}, {"content", "[engine] please"}},
               {{"role", "tool"}, {"content", "[engine] done"}}}),
       "[road]"},
      {"a user message without one is passed over",
       openai({{{"role", "user"}, {"content", "[road] go"}},
               {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}, {"content", "x"}}})}}}),
       "[road]"},
      {"text parts", openai({{{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "[engine] hi"}}})}}}),
       "[engine]"},
      {"gemini contents", json{{"contents", {{{"role", "user"}, {"parts", {{{"text", "[road] x"}}}}}}}}.dump(),
       "[road]"},
      {"no marker", openai({{{"role", "user"}, {"content", "hello"}}}), ""},
      {"not JSON", "[road]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_marker(c.body, markers), c.marker) << c.what;
}

}  // namespace
}  // namespace tessa::testing
