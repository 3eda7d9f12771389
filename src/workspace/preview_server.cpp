#include "workspace/preview_server.h"

#include <atomic>

namespace tessa::workspace {
namespace {
std::atomic<std::uint16_t> g_preview_port{0};
}

std::uint16_t start_preview_server(std::shared_ptr<app::AppState>) { return 0; }
std::uint16_t preview_port() { return g_preview_port.load(); }

struct PreviewServer::Impl {};
PreviewServer::PreviewServer(std::shared_ptr<app::AppState>) {}
PreviewServer::~PreviewServer() = default;
std::uint16_t PreviewServer::port() const { return 0; }

std::string preview_decode_target(std::string_view target) { return std::string(target); }
std::optional<std::filesystem::path> preview_resolve_path(const std::filesystem::path&, const std::string&) {
  return std::nullopt;
}
std::optional<std::string> preview_range_header(std::string_view) { return std::nullopt; }
std::string preview_content_type(const std::filesystem::path&) { return "application/octet-stream"; }

}  // namespace tessa::workspace
