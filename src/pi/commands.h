// The page's engine commands: pi_status, pi_catalog, pi_install_package, pi_remove_package,
// pi_install_many (with its progress events) and pi_ui_response.
#pragma once

#include "core/commands.h"

namespace tessa::pi {

void register_pi_commands(core::CommandRegistry& registry);

}  // namespace tessa::pi
