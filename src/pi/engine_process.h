// One engine process: started in a process group of its own, in a usable working folder, with a
// mark in its environment that everything it starts inherits. Ending it ends its group and every
// process holding the mark, those that left the group or the session (setsid) included. Engines
// are listed while they live, so that the program's end ends them too.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pi/locator.h"
#include "platform/process.h"

namespace tessa::pi {

class EngineProcess {
 public:
  // Throws "failed to start the engine ({}): {}", or "an argument for the engine holds a NUL
  // character" before anything starts. `pipe_input`: standard input is a pipe whose
  // write end child().take_stdin() gives; otherwise /dev/null.
  EngineProcess(const EngineCommand& command, const std::vector<std::string>& args,
                const std::filesystem::path& folder, bool pipe_input);
  ~EngineProcess();  // end()
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  platform::ChildProcess& child() { return child_; }

  // SIGKILL to the engine's group and to every process holding its mark, then the engine is
  // reaped. Safe to call twice.
  void end();

 private:
  std::string mark_;
  platform::ChildProcess child_;
  bool ended_ = false;
};

// Ends every engine that is still running, with all it started (the program is ending).
void end_all_engines();

// How many engines are running (for tests).
std::size_t running_engine_count();

}  // namespace tessa::pi
