// The pure pieces of a run: texts the model reads, event JSON, conversation repair and tallies.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/events.h"
#include "agent/model_turn.h"
#include "agent/step_loop.h"
#include "agent/system_prompt.h"
#include "agent/text_trim.h"
#include "agent/tool_batch.h"
#include "agent/user_message.h"
#include "fixtures/temp_dir.h"
#include "util/text.h"

namespace tessa::agent {
namespace {

// `n` counts pieces, not bytes: repeat("€", 5000) is 15000 bytes long.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// The limit counts characters and includes the marker. Cutting to 16000 with the 81-character
// marker leaves 15919 for text: two thirds, rounded down, stay in front (10612) and the other 5307
// at the end, which therefore starts at 16001 - 5307 = 10694.
TEST(TrimForConversation, KeepsBothEndsAroundTheMarker) {
  std::string text;
  // The letters cycle, so a cut that is off by one character gives a different text.
  for (int i = 1; i <= 16001; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(trim_for_conversation(text.substr(0, 16000), 16000), text.substr(0, 16000));
  const std::string cut = trim_for_conversation(text, 16000);
  EXPECT_EQ(util::count_chars(cut), 16000u);
  EXPECT_EQ(cut, text.substr(0, 10612) + std::string(kTrimMarker) + text.substr(10694));

  // Multi-byte characters count once and are never split.
  EXPECT_EQ(trim_for_conversation(repeat("€", 5000), 8000), repeat("€", 5000));
  // 8000 - 81 leaves 7919 characters, split into 5279 and 2640. The input is 18000 bytes, so a cut
  // counted in bytes would fail here.
  const std::string two_byte = trim_for_conversation(repeat("é", 9000), 8000);
  EXPECT_EQ(two_byte, repeat("é", 5279) + std::string(kTrimMarker) + repeat("é", 2640));

  // A limit too small to hold the marker gives a plain prefix without it.
  EXPECT_EQ(trim_for_conversation("abcdefghij", 3), "abc");
  EXPECT_EQ(trim_for_conversation("abc", 0), "");
  EXPECT_EQ(trim_for_conversation("", 0), "");
}

// KB values are rounded to whole numbers with halves going to the even one: 1536 is 1.5 and gives
// 2, 2560 is 2.5 and also gives 2. The unit is chosen before rounding, so 1048575, one byte short
// of a megabyte, reads "1024 KB" and not "1.0 MB". MB and GB keep one decimal.
TEST(UserMessage, SizeTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {512, "512 B"},         {1023, "1023 B"},       {1024, "1 KB"},          {1536, "2 KB"},
      {2560, "2 KB"},         {1048575, "1024 KB"},   {1572864, "1.5 MB"},     {3221225472ull, "3.0 GB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(size_text(size), text) << size;
}

TEST(UserMessage, AttachmentLinesByKindMimeAndName) {
  // The last field is the preview; it stays empty here because the line is built from the other
  // fields alone.
  auto a = [](std::string name, std::string kind, std::string mime, std::uint64_t size) {
    return workspace::Attachment{"/p/" + name, name, kind, mime, size, std::nullopt};
  };
  // The inline limit is 3145728 bytes, inclusive: one byte more still prints as 3.0 MB but gets
  // the "too large" wording. The apostrophe in the video's name is left as it is in the text but
  // escaped as '\'' inside the sample shell command. Extensions match in any case (XLSX, XLS),
  // while the kind does not: "Image" falls through to the general line. So do "docm" and a file
  // named just "doc", which has no extension.
  const std::pair<workspace::Attachment, std::string> cases[] = {
      {a("a.png", "image", "image/png", 3145728), "- a.png (image, image/png, 3.0 MB) at /p/a.png - shown to you in this message.\n"},
      {a("b.png", "image", "image/png", 3145729),
       "- b.png (image, image/png, 3.0 MB) at /p/b.png - too large to send inline; read it from that path.\n"},
      {workspace::Attachment{"/p/it's.mp4", "it's.mp4", "video", "video/mp4", 10, std::nullopt},
       "- it's.mp4 (video, video/mp4, 10 B) at /p/it's.mp4 - saved on disk. You cannot watch it; extract frames with "
       "ffmpeg (for example `ffmpeg -i '/p/it'\\''s.mp4' -vf fps=1 frames/%03d.png`) if you need to inspect it.\n"},
      {a("s.mp3", "audio", "audio/mpeg", 10), "- s.mp3 (audio, audio/mpeg, 10 B) at /p/s.mp3 - saved on disk; you cannot listen to it.\n"},
      {a("d.pdf", "file", "application/pdf", 2048),
       "- d.pdf (PDF, 2 KB, application/pdf) at /p/d.pdf - a document, saved on disk. Extracting its text is often "
       "awkward; `take_screenshot` with this path opens it and captures real pixels, which is usually the fastest way "
       "to read it.\n"},
      {a("Q3.XLSX", "file", "application/x", 10),
       "- Q3.XLSX (application/x, 10 B) at /p/Q3.XLSX - an Office file, which is really a ZIP of XML. Its text can be "
       "read without any extra tools: copy it to a .zip, expand it, then take the text from xl/sharedStrings.xml and "
       "xl/worksheets/*.xml (for example `unzip -p FILE word/document.xml`).\n"},
      {a("budget.XLS", "file", "application/x", 10),
       "- budget.XLS (application/x, 10 B) at /p/budget.XLS - an older Office file in the binary format, so its text "
       "is not directly readable. Ask the user to re-save it as .docx/.xlsx/.pptx, or convert it with LibreOffice "
       "(soffice --headless --convert-to docx).\n"},
      {a("notes.docm", "file", "application/x", 10), "- notes.docm (application/x, 10 B) at /p/notes.docm - read it from that path.\n"},
      {a("Image.png", "Image", "image/png", 10), "- Image.png (image/png, 10 B) at /p/Image.png - read it from that path.\n"},
      {a("doc", "file", "text/plain", 10), "- doc (text/plain, 10 B) at /p/doc - read it from that path.\n"},
  };
  for (const auto& [att, line] : cases) EXPECT_EQ(attachment_line(att, size_text(att.size)), line) << att.name;
}

// Each attachment gets a line in the text, but only images within the size limit whose data can be
// had are added to the image list, in attachment order. An image that cannot be read does not fail
// the message.
TEST(UserMessage, InlinesSmallImagesFromPreviewOrFile) {
  testing::TempDir dir;
  { std::ofstream(dir / "x.png", std::ios::binary) << "PNG!"; }
  // x.png has no preview and is read from disk; y.png has no file, so its data can come only from
  // the preview.
  const std::vector<workspace::Attachment> list = {
      {(dir / "x.png").string(), "x.png", "image", "image/png", 4, std::nullopt},
      {"/gone/y.png", "y.png", "image", "image/png", 4, std::string("data:image/png;base64,AAAA")},
      {"/gone/z.png", "z.png", "image", "image/png", 4, std::nullopt},  // unreadable: skipped silently
      {"/p/big.png", "big.png", "image", "image/png", 4000000, std::nullopt},
  };
  auto m = build_user_message("", list);
  EXPECT_EQ(m.role, "user");
  // With an empty prompt the attachment block, with its leading blank line, is the whole content.
  EXPECT_TRUE(m.content.starts_with("\n\n[Attached files]\n- x.png (image, image/png, 4 B) at "));
  EXPECT_TRUE(m.content.ends_with("\n"));
  ASSERT_TRUE(m.images);
  // "UE5HIQ==" is the Base64 form of the four bytes "PNG!".
  EXPECT_EQ(*m.images, (std::vector<std::string>{"data:image/png;base64,UE5HIQ==", "data:image/png;base64,AAAA"}));

  auto plain = build_user_message("  just text ", {});
  EXPECT_EQ(plain.content, "  just text ");
  // Without attachments the image list is absent rather than empty, and the prompt keeps its outer
  // spaces.
  EXPECT_FALSE(plain.images);
}

// The arguments are whether a workspace is open, whether full access is on, and the mode. The
// prompt is joined in the order base text, access, browser window, mode, and the sizes below add
// up the byte lengths of those pieces. Any change to the wording of a piece therefore needs its
// number changed here.
TEST(SystemPrompt, PiecesByWorkspaceAccessAndMode) {
  const std::string chat = build_system_prompt(false, false, AgentMode::none);
  EXPECT_TRUE(chat.starts_with("You are TESSARIVOLTA, a helpful general-purpose chat assistant.\n\nCHAT-ONLY MODE:\n"));
  EXPECT_TRUE(chat.ends_with("comparing things.\n\nACCESS: Sandboxed to the workspace folder. Paths outside it are "
                             "rejected; if a task needs them, tell the user to enable Full PC access in Settings.\n"));
  // The browser piece belongs to the coding prompt only, yet a mode piece is added in chat as
  // well, as the plan case shows.
  EXPECT_EQ(chat.find("BROWSER WINDOW"), std::string::npos);
  EXPECT_NE(build_system_prompt(false, false, AgentMode::plan).find("PLAN MODE (read-only):"), std::string::npos);

  // The coding prompt speaks of Linux and bash; every other piece keeps its length.
  const std::string windows_line1 = "You are TESSARIVOLTA, a coding agent working for the user on Windows.";
  const std::string windows_line5 =
      "- Before running shell commands, know they run with hidden PowerShell in the working directory. Never print "
      "secrets.";
  const std::string linux_line1 = "You are TESSARIVOLTA, a coding agent working for the user on Linux.";
  const std::string linux_line5 =
      "- Before running shell commands, know they run with bash in the working directory, non-interactively, with "
      "empty standard input. Never print secrets.";
  // 4009 is the length of the coding piece with the two Windows lines in it, so their lengths are
  // taken out and those of the Linux lines put in.
  const std::size_t coding = 4009 - windows_line1.size() - windows_line5.size() + linux_line1.size() + linux_line5.size();
  // 383 bytes of full-access text and 2880 of browser text; mode none adds nothing.
  EXPECT_EQ(build_system_prompt(true, true, AgentMode::none).size(), coding + 383 + 2880);
  // Only the access piece differs between these two prompts, so the difference is full access less
  // sandboxed: 234 bytes.
  EXPECT_EQ(build_system_prompt(false, true, AgentMode::none).size() - build_system_prompt(false, false, AgentMode::none).size(),
            383u - 149u);
  const std::string fast = build_system_prompt(true, true, AgentMode::fast);
  EXPECT_EQ(fast.size(), coding + 383 + 2880 + 442);
  EXPECT_TRUE(fast.starts_with(linux_line1 + "\n\nRULES:\n"));
  EXPECT_NE(fast.find("\n" + linux_line5 + "\n"), std::string::npos);
  EXPECT_NE(fast.find("plain language.\n\nACCESS: Full PC access is enabled."), std::string::npos);
  EXPECT_NE(fast.find("never print secrets.\n\nBROWSER WINDOW (computer use):\n"), std::string::npos);
  EXPECT_NE(fast.find("rather than retrying.\n\nFAST MODE:\n"), std::string::npos);
  EXPECT_TRUE(fast.ends_with("- Screenshots only when the user asked for one.\n"));
  EXPECT_EQ(fast.find("PowerShell"), std::string::npos);
  EXPECT_EQ(fast.find("Windows"), std::string::npos);
  const std::pair<AgentMode, std::size_t> suffixes[] = {{AgentMode::focused_edit, 148}, {AgentMode::plan, 532},
                                                         {AgentMode::ask, 329},          {AgentMode::build, 277},
                                                         {AgentMode::fast, 442}};
  // Full access is off in this loop, so the access piece is the 149-byte one.
  for (const auto& [mode, bytes] : suffixes)
    EXPECT_EQ(build_system_prompt(true, false, mode).size(), coding + 149 + 2880 + bytes) << int(mode);
}

// The subtask comes last, directly after its label, and the label stays even when the subtask is
// empty. The read-only paragraph depends on the mode: ask has it, build does not.
TEST(SystemPrompt, SubagentPromptEndsWithItsSubtask) {
  const std::string ro = build_subagent_prompt(AgentMode::ask, false, "Find it");
  EXPECT_TRUE(ro.starts_with("You are a focused subagent inside TESSARIVOLTA"));
  EXPECT_TRUE(ro.ends_with("never a pasted file.\n\nThis subtask is read-only: change nothing and report what you "
                           "found.\n\nACCESS: Stay inside the project folder; paths outside it are rejected.\n\n\n"
                           "SUBTASK: Find it"));
  const std::string rw = build_subagent_prompt(AgentMode::build, true, "");
  EXPECT_EQ(rw.find("read-only"), std::string::npos);
  EXPECT_TRUE(rw.ends_with("\nACCESS: Full PC access is enabled; paths outside the project folder are allowed.\n\n\n"
                           "SUBTASK: "));
}

// The outer keys keep the order in which the event is built, so the texts are compared whole.
// Quotes and control characters are escaped, while UTF-8 bytes and "/" pass through unchanged.
// Absent optional values are written as null instead of being dropped.
TEST(AgentEvents, ExactJsonText) {
  EXPECT_EQ(write_agent_event(assistant_chunk_event("s", "a\"b\n\t\x1f\xc3\xa9/", std::nullopt)),
            "{\"kind\":\"assistant_chunk\",\"session_id\":\"s\",\"text\":\"a\\\"b\\n\\t\\u001f\xc3\xa9/\","
            "\"parent_id\":null}");
  // The nested arguments are plain json, which sorts its keys: z, a goes in and a, z comes out.
  EXPECT_EQ(write_agent_event(tool_call_event("s", "c1", "grep", json{{"z", 1}, {"a", 2}}, 1, "t1")),
            R"({"kind":"tool_call","session_id":"s","id":"c1","name":"grep","arguments":{"a":2,"z":1},"depth":1,"parent_id":"t1"})");
  EXPECT_EQ(write_agent_event(tool_result_event("s", "c1", false, "x", std::nullopt, 0, std::nullopt)),
            R"({"kind":"tool_result","session_id":"s","id":"c1","ok":false,"summary":"x","detail":null,"depth":0,"parent_id":null})");
  EXPECT_EQ(write_agent_event(subagent_end_event("s", "t", false, "no", 1, std::nullopt, 0, {})),
            R"({"kind":"subagent_end","session_id":"s","id":"t","ok":false,"summary":"no","depth":1,"parent_id":null,"tool_calls":0,"tools_used":[]})");
  // The count is larger than 32 bits can hold, so a narrower type anywhere on the way would change
  // it.
  EXPECT_EQ(write_agent_event(context_tokens_event("s", "m", 5000000000ull)),
            R"({"kind":"context_tokens","session_id":"s","model":"m","tokens":5000000000})");
  EXPECT_EQ(write_agent_event(cancelled_event("s")), R"({"kind":"cancelled","session_id":"s","iteration":0})");
}

llm::ChatMessage msg(std::string role, std::string content, std::optional<std::string> call_id = std::nullopt,
                     std::optional<json> calls = std::nullopt) {
  llm::ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  m.tool_call_id = std::move(call_id);
  m.tool_calls = std::move(calls);
  return m;
}

// Shows a message as its role plus its call id, or its content when it has no id, so one
// comparison covers both order and pairing.
std::vector<std::string> shape(const std::vector<llm::ChatMessage>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.role + ":" + (m.tool_call_id ? *m.tool_call_id : m.content));
  return out;
}

// A result counts only if it follows the assistant message that made its call, before another kind
// of message intervenes. Strays, repeats and late results are dropped, and calls still open when
// the run of results ends get a made-up error result at that point.
TEST(ModelTurn, RepairGivesEveryCallExactlyOneResult) {
  // The last two entries have no usable id, so no result is expected or made for them.
  const json three = json::array({{{"id", "1"}}, {{"id", "2"}}, {{"id", "3"}}, {{"noid", true}}, "junk"});
  // Results 3 and 1 keep the order they arrived in. "Tool" is not the role "tool", so it ends the
  // run: the result for call 2 is made up before it, and the real one after the user message comes
  // too late. Calls x and y are still open at the end of the list and get theirs there.
  const std::vector<llm::ChatMessage> input = {
      msg("tool", "stray", "0"),  msg("assistant", "a", std::nullopt, three), msg("tool", "r3", "3"),
      msg("tool", "r1", "1"),     msg("tool", "dup", "1"),                    msg("Tool", "case"),
      msg("user", "u"),           msg("tool", "late", "2"),                   msg("assistant", "b", std::nullopt,
                                                                                  json::array({{{"id", "x"}}, {{"id", "y"}}})),
  };
  const auto out = repair_conversation(input);
  EXPECT_EQ(shape(out), (std::vector<std::string>{"assistant:a", "tool:3", "tool:1", "tool:2", "Tool:case", "user:u",
                                                  "assistant:b", "tool:x", "tool:y"}));
  // Index 3 is the made-up result for call 2; "late" must not appear in its place.
  EXPECT_EQ(out[3].content, "ERROR: no result was recorded for this call; continue without it.");
  EXPECT_EQ(input.size(), 9u);
}

// The second argument is a wait in seconds asked for from outside. When present it is used without
// any random part, 0 included, and is capped at 30 seconds, so 120 gives 30000 ms.
TEST(ModelTurn, RetryWaits) {
  EXPECT_EQ(retry_wait_ms(1, 0), 0u);
  EXPECT_EQ(retry_wait_ms(3, 7), 7000u);
  EXPECT_EQ(retry_wait_ms(1, 120), 30000u);
  // Without such a wait, the base is 800 ms doubled per attempt, up to 12800 at the fifth; attempt
  // 9 stays there. Up to 249 ms may be added, hence a range and not an exact value.
  const std::pair<std::uint32_t, std::uint64_t> bases[] = {{1, 800}, {2, 1600}, {3, 3200}, {4, 6400}, {5, 12800}, {9, 12800}};
  for (const auto& [attempt, base] : bases) {
    const auto w = retry_wait_ms(attempt, std::nullopt);
    EXPECT_GE(w, base);
    EXPECT_LT(w, base + 250);
  }
}

// A blank answer is replaced by "Finished."; other text only loses its outer white space.
TEST(TurnResults, FinalTextAndToolCallMessage) {
  EXPECT_EQ(final_answer_text(" \t\n"), "Finished.");
  EXPECT_EQ(final_answer_text("\n Done here. \n"), "Done here.");
  llm::ChatReply reply;
  // The leading space in the name must survive, because the message repeats the call just as the
  // model made it.
  reply.tool_calls = {{"c1", " read_file", json{{"path", "a b"}}}, {"c2", "grep", json::object()}};
  const auto m = assistant_tool_call_message(reply);
  EXPECT_EQ(m.role, "assistant");
  EXPECT_EQ(m.content, "");
  // The arguments are a string holding JSON, not a nested object, so their quotes appear escaped
  // and an empty object becomes "{}".
  EXPECT_EQ(m.tool_calls->dump(),
            R"([{"function":{"arguments":"{\"path\":\"a b\"}","name":" read_file"},"id":"c1","type":"function"},)"
            R"({"function":{"arguments":"{}","name":"grep"},"id":"c2","type":"function"}])");
}

// The streak holds one call, its arguments and a count. It speaks up at exactly the third failure
// in a row, and a success or a different call starts it again.
TEST(ToolBatch, RepeatedFailureStreak) {
  FailureStreak streak;
  // Both texts parse to equal objects, since key order does not matter, so they count as the same
  // call.
  const json args1 = json::parse(R"({"a":1,"b":2})"), args2 = json::parse(R"({"b":2,"a":1})");
  EXPECT_FALSE(repeated_failure_check(streak, "grep", args1, false));
  EXPECT_FALSE(repeated_failure_check(streak, "grep", args2, false));
  const auto third = repeated_failure_check(streak, "grep", args1, false);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, "The same grep call with the same arguments has now failed 3 times. Stop retrying it. Change the "
                    "approach, or finish now with `done` and say plainly what works and what you could not verify.");
  EXPECT_FALSE(repeated_failure_check(streak, "grep", args1, false));  // once per streak
  EXPECT_FALSE(repeated_failure_check(streak, "grep", args1, true));
  EXPECT_FALSE(repeated_failure_check(streak, "grep", args1, false));
  EXPECT_FALSE(repeated_failure_check(streak, "glob", args1, false));  // another call restarts the count
  EXPECT_FALSE(repeated_failure_check(streak, "grep", args1, false));
  // Only the second failure since the glob call. Had glob not restarted the count, the grep
  // failure before it would make this the third.
  EXPECT_FALSE(repeated_failure_check(streak, "grep", args1, false));
  EXPECT_TRUE(repeated_failure_check(streak, "grep", args1, false));
}

// Plan and ask work from a list of allowed tools, so an unknown or empty name is withheld too. A
// new tool therefore stays out of both modes until it is let in.
TEST(ToolBatch, ModeGateAndDoneSummary) {
  for (auto mode : {AgentMode::plan, AgentMode::ask}) {
    for (const char* name : {"write_file", "run_command", "pi_list", "nope", ""}) EXPECT_TRUE(withheld_in_mode(mode, name));
    for (const char* name : {"browser_read", "task", "done", "glob", "read_file"}) EXPECT_FALSE(withheld_in_mode(mode, name));
  }
  for (auto mode : {AgentMode::none, AgentMode::focused_edit, AgentMode::build, AgentMode::fast})
    EXPECT_FALSE(withheld_in_mode(mode, "write_file"));
  EXPECT_EQ(done_summary({"d", "done", json{{"summary", "All set"}}}), "All set");
  // An empty summary is still text and is kept; only a summary that is not a string, or arguments
  // that are not an object, give the default.
  EXPECT_EQ(done_summary({"d", "done", json{{"summary", ""}}}), "");
  EXPECT_EQ(done_summary({"d", "done", json{{"summary", 3}}}), "Finished.");
  EXPECT_EQ(done_summary({"d", "done", json("x")}), "Finished.");
}

TEST(ToolBatch, ScreenshotImageOnlyForSmallPngs) {
  testing::TempDir dir;
  // Writes a file of the given size and returns the outcome a successful screenshot would have;
  // the message builder finds the path and the "captured" words in its JSON detail.
  auto shot = [&](const std::string& name, std::size_t bytes) {
    std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
    return tools::ToolOutcome{"shot", json{{"path", (dir / name).string()}, {"captured", "the page"}}.dump(),
                              std::nullopt, true};
  };
  // Exactly 3 MB still fits; the next size up, by one byte, does not. "eHh4" is Base64 for "xxx",
  // the start of the file, so the content is not checked for being a real PNG.
  const auto fits = screenshot_image_message("take_screenshot", shot("a.png", 3145728));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->content, "The screenshot you just captured is attached as an image (the page). Look at the image "
                           "itself to judge the result.");
  EXPECT_TRUE(fits->images->at(0).starts_with("data:image/png;base64,eHh4"));
  EXPECT_FALSE(screenshot_image_message("take_screenshot", shot("b.png", 3145729)));
  EXPECT_FALSE(screenshot_image_message("browser_screenshot", shot("c.png", 0)));
  EXPECT_FALSE(screenshot_image_message("read_file", shot("d.png", 10)));
  // The file is small enough to attach, so the failed outcome alone keeps the image out.
  auto failed = shot("e.png", 10);
  failed.ok = false;
  EXPECT_FALSE(screenshot_image_message("take_screenshot", failed));
}

}  // namespace
}  // namespace tessa::agent
