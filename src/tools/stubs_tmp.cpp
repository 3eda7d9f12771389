/*
 * Each arm throws through fail on every call, whatever the context and arguments hold, with a
 * message that names its tool. The signatures are those of ToolArm, so the rows of the tool table
 * can point at these functions.
 */
#include "tools/file_tools.h"
#include "tools/fs_tools.h"
#include "tools/search_tools.h"
#include "util/error.h"

namespace tessa::tools {
// No return is needed: fail leaves by throwing, so no json value is ever made.
json read_file_arm(const ToolContext&, const json&) { fail("read_file is not available yet"); }
json write_file_arm(const ToolContext&, const json&) { fail("write_file is not available yet"); }
json edit_file_arm(const ToolContext&, const json&) { fail("edit_file is not available yet"); }
json list_dir_arm(const ToolContext&, const json&) { fail("list_dir is not available yet"); }
json make_dir_arm(const ToolContext&, const json&) { fail("make_dir is not available yet"); }
json delete_path_arm(const ToolContext&, const json&) { fail("delete_path is not available yet"); }
json move_path_arm(const ToolContext&, const json&) { fail("move_path is not available yet"); }
json copy_path_arm(const ToolContext&, const json&) { fail("copy_path is not available yet"); }
json glob_arm(const ToolContext&, const json&) { fail("glob is not available yet"); }
json grep_arm(const ToolContext&, const json&) { fail("grep is not available yet"); }
}  // namespace tessa::tools
