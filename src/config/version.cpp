/*
 * Returns the version text that the build compiled in through a macro.
 */
#include "config/app_config.h"

#ifndef TESSA_APP_VERSION
#error "the build names the version (TESSA_APP_VERSION)"
#endif

namespace tessa::config {

const char* app_version() { return TESSA_APP_VERSION; }

}  // namespace tessa::config
