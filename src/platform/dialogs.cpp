#include "platform/dialogs.h"

namespace tessa::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<Dialogs> g_dialogs;

}  // namespace

void install_dialogs(std::shared_ptr<Dialogs> dialogs) {
  std::lock_guard lock(g_mutex);
  g_dialogs = std::move(dialogs);
}

std::shared_ptr<Dialogs> installed_dialogs() {
  std::lock_guard lock(g_mutex);
  return g_dialogs;
}

std::vector<std::string> FakeDialogs::pick_files(Shell&) {
  std::lock_guard lock(mutex_);
  ++pick_calls;
  return picked;
}

std::optional<std::string> FakeDialogs::save_image_as(Shell&, const std::filesystem::path& image,
                                                      const std::string& offered_name,
                                                      const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  save_calls.push_back({image, offered_name, folder});
  return save_choice;
}

void FakeDialogs::copy_image_to_clipboard(Shell&, const std::filesystem::path& image) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(mutex_);
    copy_calls.push_back(image);
    hook = on_copy;
  }
  if (hook) hook(image);
}

}  // namespace tessa::platform
