// The browser pane's service: the shell the pane lives in and the executor its background work (handing
// the pane to the user) runs on. Made once by the composition root and handed to the pane's commands,
// which hand it on to the pane's input watch.
#pragma once

#include "core/executor.h"
#include "platform/shell.h"

namespace tessa::browser {

struct PaneService {
  platform::Shell& shell;
  core::Executor& executor;
};

}  // namespace tessa::browser
