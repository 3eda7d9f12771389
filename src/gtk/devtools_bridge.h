// The DevTools bridge on WebKitGTK: the DevTools methods the core calls, carried out on a web view and
// answered with DevTools-shaped JSON. Each method is one entry of a table (name -> handler).
//   Runtime.evaluate          {expression, awaitPromise, returnByValue} -> {result: {type, value}} or
//                             {exceptionDetails: {text, exception: {description}}}; promises are awaited
//   Input.dispatchMouseEvent  {type, x, y, button, buttons, clickCount, modifiers, deltaX, deltaY} -> {}
//   Input.dispatchKeyEvent    {type, key, text, modifiers} -> {}
//   Input.insertText          {text} -> {}
//   Page.captureScreenshot    {format: "png", captureBeyondViewport} -> {data: base64 PNG}
// Input arrives as GDK events delivered to the view's widget, so the page sees trusted events.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/shell.h"

namespace tessa::platform {

// Runs `method` on `view` (main thread). `done` is called once, now or when the work completes.
void devtools_dispatch(WebKitWebView* view, const std::string& method, const std::string& params_json,
                       DevToolsDone done);

}  // namespace tessa::platform
