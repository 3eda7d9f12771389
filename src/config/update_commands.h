// The updater as the page reaches it: "plugin:updater|check" and "plugin:updater|download_and_install"
// (whose progress goes to the page's channel as the event "channel:{id}").
#pragma once

#include "core/commands.h"
#include "config/updater.h"

namespace tessa::config {

// Registers the two commands; `settings` gives the updater's settings for each call.
void register_update_commands(core::CommandRegistry& registry,
                              std::function<UpdaterSettings()> settings = built_in_updater_settings);

}  // namespace tessa::config
