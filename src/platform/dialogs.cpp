/*
 * Holds one process-wide dialogs pointer behind a mutex; a caller's returned copy keeps its object
 * alive after a later install.
 */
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

}  // namespace tessa::platform
