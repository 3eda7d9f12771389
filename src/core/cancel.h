// The cancel flag of a run: set once by Stop, read by every long piece of work the run started.
#pragma once

#include <atomic>
#include <memory>

namespace tessa::core {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace tessa::core
