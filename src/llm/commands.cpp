/*
 * Adds the asynchronous page command that runs the connection test with an optional model
 * override, sleeping on the thread that runs the command between attempts.
 */
#include "llm/commands.h"

#include <thread>

#include "llm/connection_test.h"

namespace tessa::llm {

void register_llm_commands(core::CommandRegistry& registry) {
  registry.add("test_connection", core::Runs::Async, [](const core::Args& args, const core::CommandContext& ctx) {
    const std::optional<std::string> model = args.opt_text("model");
    return ordered_json(run_connection_test(*ctx.state, model, [](std::chrono::milliseconds wait) {
      std::this_thread::sleep_for(wait);
    }));
  });
}

}  // namespace tessa::llm
