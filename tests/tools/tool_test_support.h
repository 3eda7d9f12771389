// Shared set-up of the tool tests: a workspace folder with a checkpoints folder beside it,
// a ToolContext over them, and small file helpers.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "tools/dispatcher.h"
#include "tools/tool_context.h"
#include "workspace/checkpoints.h"

namespace tessa::tools::test {

namespace fs = std::filesystem;

using tessa::testing::put;
using tessa::testing::slurp;

struct Workspace {
  testing::TempDir temp;
  fs::path root = temp / "project";
  fs::path checkpoints = temp / "checkpoints";
  ToolContext context;

  explicit Workspace(const std::string& project_name = "project") : root(temp / project_name) {
    fs::create_directories(root);
    context.workspace_root = root;
    context.checkpoints_folder = checkpoints;
    context.session_id = "session-1";
    context.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  }

  // Runs a tool call through the dispatcher; the result object on success, else throws the error text.
  json call(std::string_view name, const json& arguments) const { return dispatch_tool(context, name, arguments); }

  // The error text of a failing call ("" when it succeeded).
  std::string error(std::string_view name, const json& arguments) const {
    try {
      dispatch_tool(context, name, arguments);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::vector<workspace::FileSnapshot> snapshots() const {
    return workspace::read_run_checkpoint(checkpoints, context.session_id).snapshots;
  }
};

}  // namespace tessa::tools::test
