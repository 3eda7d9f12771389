#include "app/run.h"

namespace tessa::app {

int run(int, char**) { return 0; }

}  // namespace tessa::app
