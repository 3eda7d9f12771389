/*
 * Runs the image and file-picking commands against a project folder and a FakeDialogs object that
 * takes the place of the desktop's dialogs. A test scripts the fake's answers, calls a command
 * through ok or error, then checks the JSON answer and, where it matters, the calls the fake
 * recorded. The fixture installs the fake before each test and takes it out again afterwards.
 */
#include <fmt/format.h>

#include <sstream>

#include "fixtures/fake_dialogs.h"
#include "util/error.h"
#include "workspace_fixture.h"

namespace tessa::workspace {
namespace {

using testing::WorkspaceTest;
using testing::put;
namespace fs = std::filesystem;

struct ImageCommandsTest : WorkspaceTest {
  fs::path proj = tmp / "proj";
  std::shared_ptr<tessa::testing::FakeDialogs> fake = std::make_shared<tessa::testing::FakeDialogs>();
  ImageCommandsTest() {
    fs::create_directories(proj);
    state->set_current_project(proj);
    core::Settings s = state->settings();
    // The refusals of paths outside the project depend on this scope.
    s.permission = "workspace";
    state->set_settings(s);
    platform::install_dialogs(fake);
  }
  // The dialogs are installed through a free function, so without this the fake would still be in
  // place for the next test.
  ~ImageCommandsTest() override { platform::install_dialogs(nullptr); }
};

TEST_F(ImageCommandsTest, ReadImageDataUrlByExtension) {
  put(proj / "a.PNG", "hi");
  put(proj / "v.svg", "<svg/>");
  put(proj / "t.tiff", "t");
  put(proj / "noext", "n");
  put(proj / "empty.png", "");
  // The extension is matched without case, and one without an entry gives
  // application/octet-stream. An empty file gives a URL that ends at the comma.
  struct Case {
    std::string path, url;
  } cases[] = {
      {"a.PNG", "data:image/png;base64,aGk="},
      {"v.svg", "data:image/svg+xml;base64,PHN2Zy8+"},
      {"t.tiff", "data:application/octet-stream;base64,dA=="},
      {"noext", "data:application/octet-stream;base64,bg=="},
      {"empty.png", "data:image/png;base64,"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok("read_image_data_url", {{"path", c.path}}), c.url) << c.path;
}

TEST_F(ImageCommandsTest, ImagesOutsideTheScopeOrTooLargeAreRefused) {
  put(tmp / "elsewhere.png", "x");
  const fs::path big = proj / "huge.png";
  put(big, "");
  // Extends the file without writing 64 MiB of data: 64 * 1048576 + 1 = 67108865, the size named
  // in the message.
  fs::resize_file(big, 64ull * 1048576 + 1);
  EXPECT_EQ(error("read_image_data_url", {{"path", (tmp / "elsewhere.png").string()}}), "path is outside the project");
  EXPECT_EQ(error("read_image_data_url", {{"path", "huge.png"}}), "image too large: 67108865 bytes");
  EXPECT_EQ(error("read_image_data_url", {{"path", "missing.png"}}), "No such file or directory (os error 2)");
  EXPECT_EQ(error("copy_image_to_clipboard", {{"path", (tmp / "elsewhere.png").string()}}),
            "path is outside the project");
  EXPECT_EQ(error("save_image_as", {{"source", (tmp / "elsewhere.png").string()}}), "path is outside the project");
  EXPECT_TRUE(fake->copy_calls.empty());
  EXPECT_TRUE(fake->save_calls.empty());
}

TEST_F(ImageCommandsTest, PickFilesAttachesWhatWasChosen) {
  put(tmp / "one.txt", "1");
  put(tmp / "two.png", "2");
  // The first path is taken after trimming, the missing one is skipped with a line on stderr, and
  // the empty one is skipped without a line.
  fake->picked = {(tmp / "one.txt").string() + "  ", (tmp / "missing.txt").string(), "", (tmp / "two.png").string()};
  std::ostringstream err;
  auto* old = std::cerr.rdbuf(err.rdbuf());
  const auto list = ok("pick_files");
  // Restored before the ASSERT, which may leave the test and destroy err while cerr would still
  // point at its buffer.
  std::cerr.rdbuf(old);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], (proj / ".tessarivolta" / "attachments" / "one.txt").string());
  EXPECT_EQ(list[1]["kind"], "image");
  EXPECT_EQ(err.str(), "attachment skipped: stat " + (tmp / "missing.txt").string() + "\n");

  fake->picked.clear();  // cancelled
  EXPECT_EQ(ok("pick_files"), ordered_json::array());
}

TEST_F(ImageCommandsTest, SaveImageAsOffersANameAndAnswersTheChoice) {
  put(proj / "shots" / "page.png", "png");
  // No choice stands for a cancelled dialog and is answered with null.
  fake->save_choice = std::nullopt;
  EXPECT_EQ(ok("save_image_as", {{"source", "shots/page.png"}, {"suggestedName", nullptr}}), nullptr);
  fake->save_choice = "/chosen/name.jpg";
  EXPECT_EQ(ok("save_image_as", {{"source", "shots/page.png"}, {"suggestedName", "  nice.png  "}}), "/chosen/name.jpg");
  // A blank suggestion counts as none, so the file's own name is offered, as for null.
  ok("save_image_as", {{"source", "shots/page.png"}, {"suggestedName", "   "}});
  ASSERT_EQ(fake->save_calls.size(), 3u);
  EXPECT_EQ(fake->save_calls[0].offered_name, "page.png");
  EXPECT_EQ(fake->save_calls[1].offered_name, "nice.png");
  EXPECT_EQ(fake->save_calls[2].offered_name, "page.png");
  // The relative source is resolved before the dialog sees it, and the dialog opens in the image's
  // own folder.
  EXPECT_EQ(fake->save_calls[0].image, proj / "shots" / "page.png");
  EXPECT_EQ(fake->save_calls[0].folder, proj / "shots");
}

TEST_F(ImageCommandsTest, CopyAnswersNullOrTheFailure) {
  put(proj / "a.png", "png");
  EXPECT_EQ(ok("copy_image_to_clipboard", {{"path", "a.png"}}), nullptr);
  EXPECT_EQ(fake->copy_calls, std::vector<fs::path>{proj / "a.png"});
  // The text of the thrown error reaches the caller unchanged.
  fake->on_copy = [](const fs::path&) { fail("Couldn't recognize the image file format"); };
  EXPECT_EQ(error("copy_image_to_clipboard", {{"path", "a.png"}}), "Couldn't recognize the image file format");
  platform::install_dialogs(nullptr);
  EXPECT_EQ(error("pick_files"), "file dialogs are not available");
}

}  // namespace
}  // namespace tessa::workspace
