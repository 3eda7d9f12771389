// The page's commands of this subsystem: the connection test.
#pragma once

#include "app/dispatcher.h"

namespace tessa::llm {

void register_llm_commands(app::Dispatcher& dispatcher);

}  // namespace tessa::llm
