// The shell commands the page of window "main" may call ("plugin:<area>|<command>" keys), and the
// application version the shell reports to the page.
#pragma once

#include <string>
#include <string_view>

#include "config/app_config.h"

namespace tessa::config {

// Whether the page may call the shell command `key` (such as "plugin:window|show"). Anything else is
// refused with "Command {key} not allowed by ACL".
bool page_may_call(std::string_view key);

// The refusal text for a shell command outside the grants.
std::string acl_refusal(std::string_view key);

}  // namespace tessa::config
