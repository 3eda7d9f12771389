// Processes told apart by a mark in their environment. A child started with a mark hands it on to
// everything it starts, even to what leaves its process group or session (setsid), so that the
// whole tree can be found and ended when the child's work is over.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::platform {

// A "NAME=VALUE" entry that no other live process of ours holds: VALUE names this process and a count.
std::string new_process_mark(std::string_view name);

// This process's environment with `mark` added (an entry of the same name replaced).
std::vector<std::string> environment_with(const std::string& mark);

// The processes other than this one whose environment holds `mark` (those this user may read).
std::vector<pid_t> marked_processes(const std::string& mark);

// SIGKILL to every process that holds `mark`, repeated until none is left (a process that forks
// meanwhile hands the mark on) or `patience` has passed.
void kill_marked_processes(const std::string& mark,
                           std::chrono::milliseconds patience = std::chrono::milliseconds(1000));

}  // namespace tessa::platform
