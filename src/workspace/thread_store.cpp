#include "workspace/thread_store.h"

namespace tessa::workspace {
}  // namespace tessa::workspace
