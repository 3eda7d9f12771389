// The version of tessarivolta-next: the program one patch version on, which the end-to-end update test
// packages, serves and installs.
#include "config/app_config.h"

namespace tessa::config {

const char* app_version() { return TESSA_NEXT_VERSION; }

}  // namespace tessa::config
