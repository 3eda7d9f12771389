#include "llm/commands.h"

namespace tessa::llm {

void register_llm_commands(app::Dispatcher& dispatcher) { (void)dispatcher; }

}  // namespace tessa::llm
