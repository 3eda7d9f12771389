/*
 * Turns files and pasted base64 data into attachments and checks the record's JSON form, the
 * stored name, the place of the copy and the errors. The first two tests call the conversion and
 * naming functions directly. The others use a workspace in a temporary folder and mostly go
 * through the commands "attach_files" and "save_attachment", then compare the answer with what
 * lies on disk. Copies go to the attachments folder of the application data, or of the project for
 * pasted data while one is open.
 */
#include "workspace/attachments.h"

#include <fmt/format.h>

#include <sstream>

#include "core/args.h"
#include "util/base64.h"
#include "workspace_fixture.h"

namespace tessa::workspace {
namespace {

using testing::WorkspaceTest;
using testing::put;
namespace fs = std::filesystem;

TEST(AttachmentRecord, JsonFormsAndReaderTexts) {
  // The comparison is on the dumped text, so it fixes the order of the members and that a missing
  // preview is written as null, not left out.
  Attachment a{"/p/a.png", "a.png", "image", "image/png", 3, std::nullopt};
  EXPECT_EQ(attachment_to_json(a).dump(),
            R"({"path":"/p/a.png","name":"a.png","kind":"image","mime":"image/png","size":3,"previewDataUrl":null})");
  json j = json::parse(attachment_to_json(a).dump());
  EXPECT_EQ(attachment_from_json(j), a);
  // The reader is more lenient than the writer: without the preview member it reads as no preview,
  // and a member it does not know is ignored.
  j.erase("previewDataUrl");
  j["extra"] = 1;
  EXPECT_EQ(attachment_from_json(j), a);
  j["previewDataUrl"] = "data:x";
  EXPECT_EQ(attachment_from_json(j).previewDataUrl, "data:x");
  // A plain array is read by position, in the order the members are declared, and needs all six
  // elements; the two-element array below is refused with its length.
  EXPECT_EQ(attachment_from_json(json::array({"/p/a.png", "a.png", "image", "image/png", 3, nullptr})), a);

  struct Case {
    json value;
    std::string message;
  } cases[] = {
      {json{{"path", "p"}, {"name", "n"}, {"kind", "file"}, {"mime", "m"}}, "missing field `size`"},
      {json{{"name", "n"}, {"kind", "file"}, {"mime", "m"}, {"size", 1}}, "missing field `path`"},
      {json{{"path", 1}, {"name", "n"}, {"kind", "file"}, {"mime", "m"}, {"size", 1}},
       "invalid type: integer `1`, expected a string"},
      {json{{"path", "p"}, {"name", "n"}, {"kind", "file"}, {"mime", "m"}, {"size", -1}},
       "invalid value: integer `-1`, expected u64"},
      {json{{"path", "p"}, {"name", "n"}, {"kind", "file"}, {"mime", "m"}, {"size", 1}, {"previewDataUrl", 5}},
       "invalid type: integer `5`, expected a string"},
      {json("x"), "invalid type: string \"x\", expected struct Attachment"},
      {json::array({"p", "n"}), "invalid length 2, expected struct Attachment with 6 elements"},
  };
  for (const auto& c : cases) {
    // Returning without an error is a failure, and an exception of another type is not caught
    // here, so it fails the test as well.
    try {
      attachment_from_json(c.value);
      ADD_FAILURE() << c.value.dump();
    } catch (const core::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.value.dump();
    }
  }
}

TEST(AttachmentNames, SanitisingAndHints) {
  // The last path component is taken first, then forbidden characters become underscores, and
  // spaces and dots are trimmed from both ends. "  ..report..  " becomes "report", and ".." has
  // nothing left and becomes "attachment". The cut to 120 characters does not spare the extension:
  // 130 letters and ".txt" end as 120 letters.
  struct Case {
    std::string name, stored;
  } cases[] = {
      {"x*y?z.png", "x_y_z.png"},
      {"report: final.txt", "report_ final.txt"},
      {"/tmp/shot.png", "shot.png"},
      {"C:\\tmp\\shot.png", "C__tmp_shot.png"},  // a backslash is a name character here
      {"  ..report..  ", "report"},
      {"", "attachment"},
      {"...", "attachment"},
      {"..", "attachment"},
      {"shots/today/", "today"},  // the last component, as a path reads it
      {"shots/./", "shots"},
      {"shots/..", "attachment"},
      {".env", "env"},
      {"a\tb\"c<d>e|f", "a_b_c_d_e_f"},
      {std::string(130, 'n') + ".txt", std::string(120, 'n')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.name), c.stored) << c.name;
  // long names of wide characters still fit the file system's name limit
  std::string wide;
  // One character of three bytes, 130 times, is 390 bytes, so a limit of 120 characters alone
  // would still allow 360. The size must be at most 240 bytes, and a multiple of three shows that
  // no character was cut in half.
  for (int i = 0; i < 130; ++i) wide += "\xe6\xbc\xa2";
  EXPECT_LE(sanitize_file_name(wide).size(), 240u);
  EXPECT_EQ(sanitize_file_name(wide).size() % 3, 0u);

  EXPECT_EQ(office_text_hint("Q3.XLSX"), "xl/sharedStrings.xml and xl/worksheets/*.xml");
  EXPECT_EQ(office_text_hint("r.docx"), "word/document.xml");
  EXPECT_EQ(office_text_hint("s.pptx"), "ppt/slides/*.xml");
  // The old binary format has no hint, and a bare "docx" is a name without an extension.
  EXPECT_EQ(office_text_hint("a.doc"), std::nullopt);
  EXPECT_EQ(office_text_hint("docx"), std::nullopt);
  EXPECT_EQ(file_extension_lower("a/Report.PDF"), "pdf");
  EXPECT_EQ(file_extension_lower(".env"), "");
  // Kind and type are looked up separately: "wmv" is known as a video but gets the general type,
  // while an unknown extension falls back to both defaults.
  EXPECT_EQ(kind_and_mime("wmv"), std::make_pair(std::string("video"), std::string("application/octet-stream")));
  EXPECT_EQ(kind_and_mime("xyz"), std::make_pair(std::string("file"), std::string("application/octet-stream")));
}

// The base class's `tmp` and `data` are initialised before these members, so the paths can be
// built from them. The constructor makes `docs` but not `store`, because one test checks that the
// store was never created.
struct AttachTest : WorkspaceTest {
  fs::path docs = tmp / "docs";
  fs::path store = data / "com.pendrowik.tessarivolta" / "attachments";
  AttachTest() { fs::create_directories(docs); }

  // Captures standard error while `run` runs.
  template <typename F>
  std::string stderr_of(F run) {
    std::ostringstream captured;
    auto* old = std::cerr.rdbuf(captured.rdbuf());
    run();
    // The old buffer must go back before `captured` is destroyed, or std::cerr would be left
    // writing into a dead object.
    std::cerr.rdbuf(old);
    return captured.str();
  }
};

TEST_F(AttachTest, CopiesUnderUniqueNamesAndClassifies) {
  put(docs / "Report.PDF", "%PDF");
  put(docs / "notes", "n");
  put(docs / ".env", "E=1");
  // The spaces around the path are trimmed before the file is looked up.
  const auto first = ok("attach_files", {{"paths", {" " + (docs / "Report.PDF").string() + " "}}});
  EXPECT_EQ(first.dump(), fmt::format(R"([{{"path":"{}","name":"Report.PDF","kind":"file","mime":"application/pdf",)"
                                      R"("size":4,"previewDataUrl":null}}])",
                                      (store / "Report.PDF").string()));
  std::vector<std::string> names;
  // The first call already took "Report.PDF", so counting goes on at 2. The number goes before the
  // extension, or at the end of a name without one, and ".env" is stored as "env" before it is
  // numbered.
  for (const char* f : {"Report.PDF", "Report.PDF", "notes", "notes", ".env", ".env"})
    names.push_back(ok("attach_files", {{"paths", {(docs / f).string()}}})[0]["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Report 2.PDF", "Report 3.PDF", "notes", "notes 2", "env", "env 2"}));
  EXPECT_EQ(testing::slurp(store / "Report 3.PDF"), "%PDF");
}

TEST_F(AttachTest, ImagePreviewsUpToSixMebibytes) {
  put(docs / "small.png", std::string(100, 'p'));
  // Six mebibytes are 6291456 bytes, so this file is one byte over the limit. It is still attached
  // with its size, but without a preview.
  put(docs / "big.png", std::string(6291457, 'p'));
  const auto list = ok("attach_files", {{"paths", {(docs / "small.png").string(), (docs / "big.png").string()}}});
  // "cHBw" is the base64 form of "ppp", so the preview starts with the file's own bytes.
  EXPECT_TRUE(list[0]["previewDataUrl"].get<std::string>().starts_with("data:image/png;base64,cHBw"));
  EXPECT_EQ(list[1]["previewDataUrl"], nullptr);
  EXPECT_EQ(list[1]["size"], 6291457);
}

TEST_F(AttachTest, LargeFilesAreReferencedInPlace) {
  const fs::path video = docs / "clip.mp4";
  put(video, "");
  // Resizing makes a file of 70 MiB without writing its contents. The answer must give the
  // original path, and not even the store folder may be created.
  fs::resize_file(video, 70ull * 1048576);
  const auto list = ok("attach_files", {{"paths", {video.string()}}});
  EXPECT_EQ(list[0]["path"], video.string());
  EXPECT_EQ(list[0]["kind"], "video");
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(AttachTest, SkipsFailuresAndReportsThem) {
  put(docs / "ok.txt", "ok");
  std::pair<bool, ordered_json> result;
  const auto err = stderr_of([&] {
    // One file that can be attached is enough for the call to succeed; the two others are reported
    // on standard error in the order they were given.
    result = call("attach_files", {{"paths", {(docs / "missing.txt").string(), (docs / "ok.txt").string(), docs.string()}}});
  });
  ASSERT_TRUE(result.first);
  EXPECT_EQ(result.second.size(), 1u);
  EXPECT_EQ(err, fmt::format("attachment skipped: stat {}\nattachment skipped: {} is not a file\n",
                             (docs / "missing.txt").string(), docs.string()));
  // With no file attached the call fails, and an empty list counts as that too. The captured
  // messages are dropped here.
  stderr_of([&] { EXPECT_EQ(error("attach_files", {{"paths", {(docs / "missing.txt").string()}}}),
                            "none of those files could be attached"); });
  stderr_of([&] { EXPECT_EQ(error("attach_files", {{"paths", json::array()}}), "none of those files could be attached"); });
}

TEST_F(AttachTest, SavesPastedDataIntoTheProjectWhenOneIsOpen) {
  // "aGk=" is "hi" in base64.
  const auto a = ok("save_attachment", {{"name", "x*y?z.png"}, {"dataBase64", "aGk="}});
  EXPECT_EQ(a["path"], (store / "x_y_z.png").string());
  EXPECT_EQ(testing::slurp(store / "x_y_z.png"), "hi");
  EXPECT_EQ(a["kind"], "image");
  EXPECT_EQ(a["previewDataUrl"], "data:image/png;base64,aGk=");

  fs::create_directories(tmp / "proj");
  state->set_current_project(tmp / "proj");
  const auto b = ok("save_attachment", {{"name", "x*y?z.png"}, {"dataBase64", "aGk="}});
  // The name carries no number although the store already holds "x_y_z.png", because names are
  // made unique within their folder.
  EXPECT_EQ(b["path"], (tmp / "proj" / ".tessarivolta" / "attachments" / "x_y_z.png").string());

  // All three inputs decode to no bytes. The equal listings show that the refusal leaves no empty
  // file behind.
  const auto before = testing::listing(tmp.path());
  for (const char* empty : {"====", "!!!!", ""})
    EXPECT_EQ(error("save_attachment", {{"name", "a.png"}, {"dataBase64", empty}}), "the pasted data was empty");
  EXPECT_EQ(testing::listing(tmp.path()), before);
}

TEST_F(AttachTest, ConcurrentSavesNeverShareAName) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, so each one writes its own element and
  // no lock is needed.
  std::vector<std::string> paths(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      paths[i] = save_attachment(*state, "same.txt", util::base64_encode(std::to_string(i))).path;
    });
  for (auto& t : threads) t.join();
  std::set<std::string> unique(paths.begin(), paths.end());
  EXPECT_EQ(unique.size(), 16u);
  std::set<std::string> contents;
  for (const auto& p : paths) contents.insert(testing::slurp(p));
  // Different paths alone would not show that a file kept its own text; 16 different contents do.
  EXPECT_EQ(contents.size(), 16u);
}

}  // namespace
}  // namespace tessa::workspace
