// The GTK dialogs and clipboard against a real X server (Xvfb) and real clipboard client (xclip).
#include "gtk/dialogs_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <thread>

#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "platform/dialogs.h"
#include "platform/headless_shell.h"
#include "util/error.h"
#include "x_session.h"

namespace tessa::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A Shell whose main thread is a GTK main loop on a thread of its own (the window operations and
// run_on_main are the headless shell's; run_on_main waits on work posted here).
class GtkLoopShell : public HeadlessShell {
 public:
  // Starts the GTK thread and waits for its verdict: the promise brings back the result of
  // gtk_init_check. GTK is set up on the thread that later runs the loop, as it expects its calls
  // from one thread.
  bool start() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([&ready] {
      const bool ok = gtk_init_check(nullptr, nullptr);
      ready.set_value(ok);
      // The result is handed over before this call, since gtk_main blocks until the loop is quit;
      // work posted in between waits as an idle source.
      if (ok) gtk_main();
    });
    running_ = started.get();
    if (!running_) thread_.join();
    return running_;
  }
  ~GtkLoopShell() override {
    if (running_) {
      // The quit is posted because gtk_main_quit has to run inside the loop it ends. The join then
      // holds back the destruction of the members and the base class until the GTK thread is gone.
      post_to_main([] { gtk_main_quit(); });
      thread_.join();
    }
  }
  void post_to_main(std::function<void()> work) override {
    // GLib takes a plain function pointer and a void pointer, so the work is moved to the heap.
    // The callback owns and frees it; G_SOURCE_REMOVE keeps GLib from calling again with the freed
    // pointer.
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
          (*fn)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)));
  }

 private:
  std::thread thread_;
  bool running_ = false;
};

// A small RGB image with a distinct colour in every pixel.
void write_png(const fs::path& path, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // A row can be longer in memory than its pixels: 5 pixels of 3 bytes take 15 bytes, and padding
  // may follow. Rows are therefore reached by stride, not by width * 3.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      // The factors suit small images: at 5x3, red reaches 160, green 140 and blue falls from 200
      // to 140. At x = 7 red would be 280 and wrap to 24.
      p[0] = static_cast<guchar>(40 * x);
      p[1] = static_cast<guchar>(70 * y);
      p[2] = static_cast<guchar>(200 - 10 * (x + y));
    }
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

// The RGB bytes of an image file (decoded), with its size in front.
std::string rgb_of(const fs::path& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return "undecodable";
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int n = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  // The size keeps images with equal bytes but different shapes apart: 5x3 and 3x5 both hold 45
  // bytes.
  std::string out = std::to_string(w) + "x" + std::to_string(h) + ":";
  // Three bytes are taken per pixel whatever n is, which leaves out an alpha channel that
  // re-encoding may add.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.append(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(pixbuf) + y * stride + x * n), 3);
  g_object_unref(pixbuf);
  return out;
}

struct GtkDialogsTest : ::testing::Test {
  static inline std::unique_ptr<tessa::testing::Xvfb> xvfb;
  static inline std::unique_ptr<tessa::testing::TempDir> scratch;
  static inline std::vector<std::unique_ptr<tessa::testing::ScopedEnv>> env;
  static inline std::unique_ptr<GtkLoopShell> shell;

  // The order matters: the server has to exist before its display name can go into DISPLAY, and
  // the variables have to be set before gtk_init_check reads them on the shell's thread.
  static void SetUpTestSuite() {
    try {
      xvfb = std::make_unique<tessa::testing::Xvfb>("640x480x24");
    } catch (const std::exception&) {
      return;  // every test then reports "no X server or GTK"
    }
    scratch = std::make_unique<tessa::testing::TempDir>();
    // No session bus: nothing may autolaunch one on our display (it would outlive the test, and
    // its end would take this process down with it). Settings stay in memory, files stay local.
    const std::string no_bus = "unix:path=" + (scratch->path() / "no-bus").string();
    const std::pair<const char*, std::string> vars[] = {{"DISPLAY", xvfb->display()},
                                                        {"DBUS_SESSION_BUS_ADDRESS", no_bus},
                                                        {"NO_AT_BRIDGE", "1"},
                                                        {"GSETTINGS_BACKEND", "memory"},
                                                        {"GIO_USE_VFS", "local"}};
    for (const auto& [name, value] : vars) env.push_back(std::make_unique<tessa::testing::ScopedEnv>(name, value.c_str()));
    shell = std::make_unique<GtkLoopShell>();
    if (!shell->start()) shell.reset();
    install_gtk_dialogs(nullptr);
  }
  // Goes backwards through the set-up: GTK stops while its X server is still running, because
  // losing the display connection would end the process.
  static void TearDownTestSuite() {
    install_dialogs(nullptr);
    shell.reset();
    env.clear();
    scratch.reset();
    xvfb.reset();
  }
  void SetUp() override { ASSERT_TRUE(shell) << "no X server or GTK"; }

  tessa::testing::TempDir tmp;
  std::shared_ptr<Dialogs> dialogs = installed_dialogs();

  // Runs `act` on the GTK thread against the file chooser that shows up, again while it stays open
  // (a chooser refuses an answer until it has loaded the folder of the file it was given).
  void answer_chooser(const std::function<void(GtkFileChooser*, GtkDialog*)>& act) {
    // Tells a chooser that has closed from one that has not appeared yet. The loop sleeps 400
    // times 25 ms, so it gives up after at least 10 seconds. Since act may run on several polls,
    // it must bear repetition.
    bool seen = false;
    for (int i = 0; i < 400; ++i) {
      bool open = false;
      shell->run_on_main(
          [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w && !open; w = w->next) {
              if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
                act(GTK_FILE_CHOOSER(w->data), GTK_DIALOG(w->data));
                open = true;
              }
            }
            g_list_free(windows);
          },
          5s);
      if (seen && !open) return;
      seen = seen || open;
      std::this_thread::sleep_for(25ms);
    }
    shell->run_on_main(  // close what is left so that the waiting call returns
        [] {
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w; w = w->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
          g_list_free(windows);
        },
        5s);
    // FAIL leaves only this helper, and the test goes on to get() on its future. The cancel sent
    // above lets that call return instead of blocking for good.
    FAIL() << (seen ? "the file chooser did not take the answer" : "no file chooser appeared");
  }
};

// An X11 selection is served by its owner on request, so the shell's loop has to keep running
// while xclip asks for the image. Pixels are compared because two PNG encodings of one picture may
// differ.
TEST_F(GtkDialogsTest, CopiedImageIsReadBackAsPngByXclip) {
  const fs::path image = tmp / "pic.png";
  write_png(image, 5, 3);
  dialogs->copy_image_to_clipboard(*shell, image);
  const fs::path out = tmp / "from-clipboard.png";
  const std::string command =
      "timeout 20 xclip -selection clipboard -t image/png -o > '" + out.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testing::slurp(out).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(rgb_of(out), rgb_of(image));
}

TEST_F(GtkDialogsTest, CopyOfSomethingThatIsNoImageFails) {
  testing::put(tmp / "fake.png", "not an image at all");
  try {
    dialogs->copy_image_to_clipboard(*shell, tmp / "fake.png");
    ADD_FAILURE() << "copied";
  } catch (const Error& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
    EXPECT_LE(std::string(e.what()).size(), 600u * 4);
  }
}

TEST_F(GtkDialogsTest, PickFilesAnswersTheChosenFilesOrNothing) {
  testing::put(tmp / "a.txt", "a");
  // pick_files blocks until the dialog is answered, so it runs on its own thread while this one
  // plays the user. A deferred call would start at get(), after answer_chooser had already given
  // up.
  auto picked = std::async(std::launch::async, [&] { return dialogs->pick_files(*shell); });
  answer_chooser([&](GtkFileChooser*, GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
  EXPECT_TRUE(picked.get().empty());

  picked = std::async(std::launch::async, [&] { return dialogs->pick_files(*shell); });
  answer_chooser([&](GtkFileChooser* chooser, GtkDialog* dialog) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Attach files");
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    gtk_file_chooser_set_filename(chooser, (tmp / "a.txt").c_str());
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  });
  EXPECT_EQ(picked.get(), std::vector<std::string>{(tmp / "a.txt").string()});
}

TEST_F(GtkDialogsTest, SaveImageWritesJpegOnlyForJpegNames) {
  const fs::path image = tmp / "pic.png";
  write_png(image, 4, 4);
  struct Case {
    // The first bytes the saved file must have: the upper-case JPG name must yield a JPEG, and the
    // gif name keeps its ending but holds PNG data.
    std::string name;
    std::string magic;
  } cases[] = {{"out.JPG", "\xff\xd8\xff"}, {"out.gif", "\x89PNG"}};
  for (const auto& c : cases) {
    auto saved = std::async(std::launch::async, [&] { return dialogs->save_image_as(*shell, image, c.name, tmp.path()); });
    answer_chooser([&](GtkFileChooser* chooser, GtkDialog* dialog) {
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Save image");
      char* offered = gtk_file_chooser_get_current_name(chooser);
      EXPECT_EQ(std::string(offered), c.name);
      g_free(offered);
      gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    });
    const auto chosen = saved.get();
    // An empty optional does not equal a string, so a failed save stops here, before chosen is
    // dereferenced.
    ASSERT_EQ(chosen, (tmp / c.name).string());
    EXPECT_EQ(testing::slurp(*chosen).substr(0, c.magic.size()), c.magic) << c.name;
  }
  auto cancelled = std::async(std::launch::async, [&] { return dialogs->save_image_as(*shell, image, "x.png", tmp.path()); });
  answer_chooser([&](GtkFileChooser*, GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
  EXPECT_EQ(cancelled.get(), std::nullopt);
  EXPECT_FALSE(fs::exists(tmp / "x.png"));
}

}  // namespace
}  // namespace tessa::platform
