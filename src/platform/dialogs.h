// File dialogs and the image clipboard, as the core asks for them. The GTK implementation
// (gtk/dialogs_gtk.h) is installed at start-up; without one the commands answer an error.
// Every call blocks its caller until the user answers: call from a worker thread, never the main one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace tessa::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Open-file dialog "Attach files": several existing files. The chosen paths; empty when cancelled.
  virtual std::vector<std::string> pick_files(Shell& shell) = 0;

  // Save dialog "Save image" offering `offered_name` in `folder`, asking before it overwrites.
  // After OK decodes `image` and writes it JPEG-encoded for a ".jpg"/".jpeg" name, else PNG.
  // The chosen path, or none when cancelled. Throws tessa::Error with the decoder's or writer's text.
  virtual std::optional<std::string> save_image_as(Shell& shell, const std::filesystem::path& image,
                                                   const std::string& offered_name,
                                                   const std::filesystem::path& folder) = 0;

  // Decodes `image` and puts it on the clipboard as a picture. Throws tessa::Error.
  virtual void copy_image_to_clipboard(Shell& shell, const std::filesystem::path& image) = 0;
};

// The process-wide implementation: install at start-up (or in a test); nullptr when none.
void install_dialogs(std::shared_ptr<Dialogs> dialogs);
std::shared_ptr<Dialogs> installed_dialogs();

}  // namespace tessa::platform
