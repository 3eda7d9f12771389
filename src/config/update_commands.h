// The updater as the page reaches it: "plugin:updater|check", "plugin:updater|download_and_install"
// (whose progress goes to the page's channel as the event "channel:{id}") and "plugin:updater|cancel",
// which ends the download under way.
#pragma once

#include "core/commands.h"
#include "config/updater.h"

namespace tessa::config {

// Registers the three commands; `settings` gives the updater's settings for each call.
void register_update_commands(core::CommandRegistry& registry,
                              std::function<UpdaterSettings()> settings = built_in_updater_settings);

}  // namespace tessa::config
