#include "workspace/preview.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/error.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace tessa::workspace {
namespace fs = std::filesystem;

std::string read_file_preview(const app::AppState& state, const std::string& path) {
  const auto project = state.current_project_path();
  if (!project) fail("no project open");
  const fs::path joined = *project / path.substr(std::min(path.find_first_not_of('/'), path.size()));
  fs::path root;
  try {
    root = real_path(*project);
  } catch (const Error&) {
    fail("root");
  }
  struct stat st {};
  if (::stat(joined.c_str(), &st) != 0) fail("file does not exist");
  const fs::path file = real_path(joined);
  if (!is_within(file, root)) fail("path escapes the project root");
  if (::stat(file.c_str(), &st) != 0) fail(last_system_error());
  if (S_ISDIR(st.st_mode)) fail("cannot preview a directory");
  if (static_cast<std::uintmax_t>(st.st_size) > kPreviewMaxBytes) fail("file too large to preview");
  std::string text;
  try {
    text = util::read_file(file);
  } catch (const Error&) {
    fail(fmt::format("read {}", file.string()));
  }
  if (text.size() > kPreviewMaxBytes || !util::is_valid_utf8(text)) fail(fmt::format("read {}", file.string()));
  return text;
}

}  // namespace tessa::workspace
