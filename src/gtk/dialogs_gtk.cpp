/*
 * Shows the GTK file choosers and puts images on the clipboard for callers on other threads. A
 * chooser is built and shown on the main loop while the calling thread blocks on a future; the
 * response handler fills the matching promise and so releases it. Image files are decoded and
 * written on the calling thread, and just the clipboard call goes to the main thread. Failures of
 * GdkPixbuf surface as exceptions carrying its message.
 */
#include "gtk/dialogs_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "platform/dialogs.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMessageChars = 600;
constexpr auto kClipboardTimeout = std::chrono::seconds(10);

// Takes the error over and frees it before throwing, so callers must not touch it afterwards. The
// text is copied first, since it belongs to the error.
[[noreturn]] void fail_with(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  fail(std::string(util::cut_chars(util::trim(message), kMessageChars)));
}

// Owns one pixbuf reference. Copying is disabled because two owners would each drop the same
// reference; sharing goes through the shared_ptr of load_image.
struct PixbufRef {
  explicit PixbufRef(GdkPixbuf* p) : pixbuf(p) {}
  ~PixbufRef() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  PixbufRef(const PixbufRef&) = delete;
  PixbufRef& operator=(const PixbufRef&) = delete;
  GdkPixbuf* pixbuf;
};

std::shared_ptr<PixbufRef> load_image(const fs::path& image) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(image.c_str(), &error);
  if (!pixbuf) fail_with(error);
  return std::make_shared<PixbufRef>(pixbuf);
}

// The extension is compared in lower case: photo.JPG counts as JPEG, while photo.webp or a name
// without an extension does not and is written as PNG.
bool wants_jpeg(const std::string& chosen) {
  const std::string ext = util::ascii_lower(fs::path(chosen).extension().string());
  return ext == ".jpg" || ext == ".jpeg";
}

void add_filter(GtkFileChooser* chooser, const char* label, const char* pattern) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, label);
  gtk_file_filter_add_pattern(filter, pattern);
  gtk_file_chooser_add_filter(chooser, filter);
}

// One dialog on the main thread: `setup` configures it, the response is read into the promise.
struct Chooser {
  std::promise<std::vector<std::string>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the chooser allocated in run_chooser, which is freed on return. The waiting future
  // stays valid, as it shares the promise's state.
  std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
  std::vector<std::string> chosen;
  // Any other response, such as cancel, leaves the list empty, and callers read that as nothing
  // chosen.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  gtk_native_dialog_destroy(dialog);
  // Destroying a native dialog does not release the reference its creator holds, so that one is
  // dropped here.
  g_object_unref(dialog);
  chooser->answer.set_value(std::move(chosen));
}

// A local-files chooser with the given title and action, transient for `main`.
GtkFileChooserNative* new_chooser(const char* title, GtkWindow* main, GtkFileChooserAction action) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title, main, action, nullptr, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
  return native;
}

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* main) : main_(main) {}

  std::vector<std::string> pick_files(Shell& shell) override {
    return run_chooser(shell, [main = main_]() {
      GtkFileChooserNative* native = new_chooser("Attach files", main, GTK_FILE_CHOOSER_ACTION_OPEN);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_select_multiple(chooser, TRUE);
      add_filter(chooser, "All files (*.*)", "*");
      return native;
    });
  }

  std::optional<std::string> save_image_as(Shell& shell, const fs::path& image, const std::string& offered_name,
                                           const fs::path& folder) override {
    auto chosen = run_chooser(shell, [main = main_, offered_name, folder]() {
      GtkFileChooserNative* native = new_chooser("Save image", main, GTK_FILE_CHOOSER_ACTION_SAVE);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      add_filter(chooser, "PNG image (*.png)", "*.png");
      add_filter(chooser, "JPEG image (*.jpg)", "*.jpg");
      add_filter(chooser, "All files (*.*)", "*");
      // With no folder given, GTK picks the starting folder itself.
      if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      gtk_file_chooser_set_current_name(chooser, offered_name.c_str());
      return native;
    });
    if (chosen.empty()) return std::nullopt;
    const std::string target = chosen.front();
    // The image is decoded after the user has chosen, so a cancelled dialog reads no file. It is
    // then encoded anew in the format the chosen name asks for, whichever filter was active.
    auto pixbuf = load_image(image);
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf->pixbuf, target.c_str(), wants_jpeg(target) ? "jpeg" : "png", &error, nullptr))
      fail_with(error);
    return target;
  }

  void copy_image_to_clipboard(Shell& shell, const fs::path& image) override {
    auto pixbuf = load_image(image);
    // The lambda holds its own share of the pixbuf: if the wait runs out after ten seconds, the
    // posted work may still run later and needs the image alive.
    const bool done = shell.run_on_main(
        [pixbuf] { gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf->pixbuf); },
        std::chrono::duration_cast<std::chrono::milliseconds>(kClipboardTimeout));
    if (!done) fail("the clipboard did not answer");
  }

 private:
  template <typename Make>
  std::vector<std::string> run_chooser(Shell& shell, Make make) {
    // Owned by on_response once the dialog answers. The future is taken before posting, because
    // the main thread may answer and free the chooser at any moment after that.
    auto* chooser = new Chooser();
    auto answer = chooser->answer.get_future();
    shell.post_to_main([chooser, make]() {
      GtkFileChooserNative* native = make();
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
      g_signal_connect(native, "response", G_CALLBACK(on_response), chooser);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    });
    // Must not be reached on the main thread: the wait would stop the loop that has to show the
    // dialog and deliver its response.
    return answer.get();  // the user may keep the dialog open as long as they like
  }

  GtkWindow* main_;
};

}  // namespace

void install_gtk_dialogs(GtkWindow* main) { install_dialogs(std::make_shared<GtkDialogs>(main)); }

}  // namespace tessa::platform
