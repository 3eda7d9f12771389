// A window without a page of its own: browser requests are answered by a function of the test, through
// the same road the page takes (browser_result), and every request is kept.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/page_bridge.h"
#include "platform/headless_shell.h"

namespace tessa::testing {

// A 1 x 1 PNG in base64.
inline constexpr const char* kPixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// The page's answer to one action: a result (ok) or an error text; nullopt leaves the request unanswered.
struct PageAnswer {
  bool ok = true;
  json result;
  json error;
};
using PageActions = std::function<std::optional<PageAnswer>(const std::string& action, const json& args)>;

class PageDouble : public platform::HeadlessShell {
 public:
  explicit PageDouble(PageActions actions = nullptr) : actions_(std::move(actions)) {
    set_sink([this](std::string_view event, const ordered_json& payload) {
      if (event != "browser-request") return;
      const json request(payload);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (!actions_) return;
      if (auto answer = actions_(request["action"], request["args"]))
        browser::deliver_browser_answer(request["id"], answer->ok, answer->result, answer->error);
    });
  }
  std::vector<json> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  PageActions actions_;
  mutable std::mutex mutex_;
  std::vector<json> requests_;
};

}  // namespace tessa::testing
