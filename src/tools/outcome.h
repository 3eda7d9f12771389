// ToolOutcome: what one tool call gives back to the run and the page.
#pragma once

#include <optional>
#include <string>

namespace tessa::tools {

struct ToolOutcome {
  std::string summary;                // the activity line on the tool card
  std::string content;                // what the model reads (compact JSON, or "ERROR: ...")
  std::optional<std::string> detail;  // the result as indented JSON, cut at 4000 characters; absent on failure
  bool ok = false;
};

}  // namespace tessa::tools
