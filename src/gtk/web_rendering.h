// How the app's own page is rendered on this machine. The page is one document that never navigates,
// draws with CSS and 2D canvases only, and plays no sound or video:
//   choose_page_context   the web context's memory caches sized for one document (no page cache of
//                         earlier pages, a small resource cache)
//   choose_page_settings  GPU rendering where the machine has a GPU render node, CPU rendering
//                         otherwise (GL there would be a software rasteriser, slower and heavier than
//                         WebKit's own CPU path); WebGL, WebAudio, media elements and the back-forward
//                         cache off
//   choose_renderer       without a GPU render node, WebKit's shared-memory renderer instead of its
//                         DMA-BUF one: the DMA-BUF renderer sets up EGL on Mesa's software rasteriser in
//                         this process and in every web process before the first page can load, only to
//                         hand over buffers that the CPU paints anyway
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace tessa::platform {

// True when `dev_dri` (normally /dev/dri) holds a render node (renderD*) this process may open.
bool has_gpu_render_node(const std::filesystem::path& dev_dri = "/dev/dri");

// Call before the first web context is made; a WEBKIT_DISABLE_DMABUF_RENDERER set by the user stands.
void choose_renderer(bool gpu);
void choose_page_context(WebKitWebContext* context);
void choose_page_settings(WebKitSettings* settings, bool gpu);

}  // namespace tessa::platform
