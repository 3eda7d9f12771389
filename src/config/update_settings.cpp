// The updater's build settings (see the README): TESSA_UPDATE_URL, TESSA_UPDATE_PUBKEY and, for test
// builds only, TESSA_UPDATE_CA_FILE and TESSA_TEST_UPDATE_FEED (the feed's address from the environment).
#include <cstdlib>

#include "config/app_config.h"
#include "config/updater.h"

#ifndef TESSA_UPDATE_URL
#define TESSA_UPDATE_URL ""
#endif
#ifndef TESSA_UPDATE_PUBKEY
#define TESSA_UPDATE_PUBKEY ""
#endif
#ifndef TESSA_UPDATE_CA_FILE
#define TESSA_UPDATE_CA_FILE ""
#endif

namespace tessa::config {

UpdaterSettings built_in_updater_settings() {
  UpdaterSettings settings;
  settings.endpoint = TESSA_UPDATE_URL;
#ifdef TESSA_TEST_UPDATE_FEED
  if (const char* url = std::getenv("TESSA_TEST_UPDATE_URL"); url != nullptr) settings.endpoint = url;
#endif
  settings.public_key = TESSA_UPDATE_PUBKEY;
  settings.ca_file = TESSA_UPDATE_CA_FILE;
  settings.kind = kPackageKind;
  settings.current_version = app_version();
  settings.program = running_program_file();
  return settings;
}

}  // namespace tessa::config
