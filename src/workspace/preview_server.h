// The preview server: HTTP/1.1 on 127.0.0.1 serving the open project read-only (GET and HEAD,
// single byte ranges, no caching), one request per connection, served by a few event-loop threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "workspace/preview_loop.h"

namespace tessa::workspace {

// Binds 127.0.0.1:0 (backlog 128), stores the port in preview_port() and starts serving for the
// life of the process. On failure prints "preview server could not start: ..." or "preview server has
// no address: ..." to standard error and returns 0; start-up goes on without a server.
std::uint16_t start_preview_server(std::shared_ptr<core::AppState> state);

// The process-wide port of the preview server; 0 while none runs.
std::uint16_t preview_port();

// A preview server that can be stopped: the form tests and benchmarks use.
class PreviewServer {
 public:
  // Binds 127.0.0.1:0 and starts accepting. Throws tessa::Error with the system's text.
  explicit PreviewServer(std::shared_ptr<core::AppState> state, PreviewTimings timings = {});
  // Stops accepting and waits for the open connections to end.
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  std::uint16_t port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Connections open at once; further ones wait in the listen queue, or take the place of the
// connection that has waited longest for its head.
inline constexpr int kPreviewMaxConnections = 128;

// The decoded path text of a request target (cut at "?" or "#", percent-decoded, invalid UTF-8 replaced).
std::string preview_decode_target(std::string_view target);

// The file to serve for a decoded target below `root`, or none (missing, "..", out of the project,
// a folder without index.html).
std::optional<std::filesystem::path> preview_resolve_path(const std::filesystem::path& root,
                                                          const std::string& decoded);

// The value of the first Range header line of the text, or none.
std::optional<std::string> preview_range_header(std::string_view head);

// The Content-Type for a file name, by its extension.
std::string preview_content_type(const std::filesystem::path& file);

}  // namespace tessa::workspace
