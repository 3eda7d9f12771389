// Image data URLs: parse_data_url splits "data:{type};base64,{payload}" into media type and payload.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessa::llm {

struct DataUrl {
  std::string media_type;  // "image/png" when the URL names none
  std::string payload;     // everything after the first comma, unchanged
};

// None when `url` does not start with "data:" or has no comma.
std::optional<DataUrl> parse_data_url(std::string_view url);

}  // namespace tessa::llm
