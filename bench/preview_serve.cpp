// Serves a folder with the preview server until standard input closes; prints the port first.
// Usage: preview_serve <folder>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/app_state.h"
#include "core/settings.h"
#include "workspace/preview_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  auto state = std::make_shared<tessa::core::AppState>(tessa::core::settings_defaults(),
                                                      std::filesystem::path(argv[1]));
  tessa::workspace::PreviewServer server(state);
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
