// The one file reader and the JSON reader and writer: nothing blocks, nothing grows without bound,
// nothing nests deeper than the core can walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "fixtures/error_text.h"
#include "fixtures/temp_dir.h"
#include "util/atomic_file.h"
#include "util/error.h"
#include "util/json.h"
#include "util/text.h"

namespace tessa::util {
namespace {

using testing::error_of;
using testing::TempDir;

// Opening a FIFO that has no writer normally blocks, and /dev/zero has no end, so both refusals
// have to come before any waiting or reading.
TEST(FileReader, RefusesWhatIsNotARegularFileAtOnce) {
  TempDir dir;
  const auto fifo = dir / "p.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file_atomic(dir / "big", std::string(100, 'x'));
  // The path with the NUL is built from an explicit length: 13 bytes of "/etc/hostname", the NUL
  // and "/x" make 16. Passed on as a C string it would end at the NUL and name a different file,
  // so the reader has to answer "Invalid argument" instead.
  struct Case {
    std::filesystem::path path;
    std::size_t limit;
    std::string error;
  } cases[] = {
      {fifo, 1000, fifo.string() + " is not a file"},
      {"/dev/zero", 1000, "/dev/zero is not a file"},
      {dir.path(), 1000, "Is a directory (os error 21)"},
      {dir / "missing", 1000, "No such file or directory (os error 2)"},
      {std::filesystem::path(std::string("/etc/hostname\0/x", 16)), 1000, "Invalid argument (os error 22)"},
      {dir / "big", 99, (dir / "big").string() + " is too large (100 bytes; the limit is 99)"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { read_file(c.path, c.limit); }), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
  }
  // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99. The failure has its
  // own type, so a caller can tell it from other errors.
  EXPECT_EQ(read_file(dir / "big", 100), std::string(100, 'x'));
  EXPECT_THROW(read_file(dir / "big", 99), FileTooLarge);
  // Files that report no size are read to their end.
  EXPECT_NE(read_file("/proc/self/status").find("Name:"), std::string::npos);
}

// One buffer through files of every size answers what read_file answers for each: nothing left
// over from a longer file before, nothing lost when a file without a size makes it grow.
TEST(FileReader, AKeptBufferReadsEachFileAsReadFileDoes) {
  TempDir dir;
  // Running numbers make the text differ from place to place, so a chunk that is lost, repeated or
  // left over shows up in the comparison.
  std::string long_text;
  for (int i = 0; long_text.size() < 300000; ++i) long_text += std::to_string(i) + ",";
  write_file_atomic(dir / "long", long_text);
  write_file_atomic(dir / "short", "short");
  write_file_atomic(dir / "empty", "");
  ReadBuffer buffer(64);
  for (const auto& path : {std::filesystem::path("/proc/self/maps"), dir / "long", dir / "short", dir / "empty",
                           dir / "long", dir / "short"})
    EXPECT_EQ(buffer.read(path), read_file(path)) << path;
  // The limit belongs to the call: the same file was read without one above. The two failed reads
  // must leave the buffer usable, which the last read checks.
  EXPECT_EQ(error_of([&] { buffer.read(dir / "long", 1000); }),
            (dir / "long").string() + fmt::format(" is too large ({} bytes; the limit is 1000)", long_text.size()));
  EXPECT_EQ(error_of([&] { buffer.read(dir.path()); }), "Is a directory (os error 21)");
  EXPECT_EQ(buffer.read(dir / "short"), "short");
}

TEST(MoveAside, KeepsEveryDamagedCopy) {
  TempDir dir;
  std::vector<std::filesystem::path> aside;
  // The same name is moved aside three times in quick succession. If two of the new names were
  // equal, a later copy would replace an earlier one and the first texts read back below would be
  // wrong.
  for (const char* text : {"one", "two", "three"}) {
    write_file_atomic(dir / "s.json", text);
    aside.push_back(move_aside(dir / "s.json"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "s.json"));
  EXPECT_EQ(read_file(aside[0]), "one");
  EXPECT_EQ(read_file(aside[1]), "two");
  EXPECT_EQ(read_file(aside[2]), "three");
  EXPECT_TRUE(aside[0].filename().string().starts_with("s.json.damaged-"));
}

TEST(ParseJson, NestingIsLimitedAndErrorsAreShort) {
  // Depth 2 with braces gives {"k":{"k":1}}; the innermost value is 1 unless `inner` is given.
  auto nested = [](std::size_t depth, char open, char close, const std::string& inner = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? "{\"k\":" : std::string(1, open);
    text += inner.empty() ? "1" : inner;
    text += std::string(depth, close);
    return text;
  };
  // Exactly 256 levels are accepted; the first case below has 257 and is refused.
  EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth, '[', ']')));
  EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth, '{', '}')));
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  EXPECT_NO_THROW(parse_json("[\"" + std::string(100000, '[') + "\\\"" + std::string(1000, '{') + "\"]"));
  // Unclosed brackets are reported as too deep, not as bad syntax, so the depth check comes first.
  // In the "tru" case the second line has ten characters, and column 11 is the line break that
  // cuts the word short.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {nested(kMaxJsonDepth + 1, '[', ']'), "JSON nested deeper than 256 levels"},
      {nested(200000, '[', ']'), "JSON nested deeper than 256 levels"},
      {nested(60000, '{', '}'), "JSON nested deeper than 256 levels"},
      {std::string(200000, '['), "JSON nested deeper than 256 levels"},
      {"{\n  \"a\": tru\n}", "not valid JSON (line 2, column 11)"},
      {"", "not valid JSON (line 1, column 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { parse_json(c.text); }), c.error) << c.text.substr(0, 40);
    // The variant that does not throw has to refuse the same texts, by answering a discarded
    // value.
    EXPECT_TRUE(parse_json_or_discarded(c.text).is_discarded());
  }
}

TEST(DumpPrettyWithin, StopsAtTheLimit) {
  json deep = 1;
  // Each pass wraps the value in one more array, so the result nests exactly as deep as the parser
  // allows.
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) deep = json::array({deep, 2});
  const std::string whole = dump_pretty(deep);
  // The limit is inclusive here too, and the error names the limit, not the size the whole text
  // would have had.
  EXPECT_EQ(dump_pretty_within(deep, whole.size()), whole);
  EXPECT_EQ(error_of([&] { dump_pretty_within(deep, whole.size() - 1); }),
            "more than " + std::to_string(whole.size() - 1) + " bytes");
  EXPECT_EQ(dump_pretty_within(json("\xff"), 100), dump_pretty(json("\xff"))) << "invalid UTF-8 is replaced";
}

}  // namespace
}  // namespace tessa::util
