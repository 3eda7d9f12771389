// The Attachment record: one file attached to a chat message, with its JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace tessa::workspace {

struct Attachment {
  std::string path;  // the file as it lies on disk
  std::string name;  // the name shown on the chip
  std::string kind;  // "image", "video", "audio" or "file"
  std::string mime;
  std::uint64_t size = 0;
  std::optional<std::string> previewDataUrl;  // "data:{mime};base64,..." for small images

  bool operator==(const Attachment&) const = default;
};

// {"path","name","kind","mime","size","previewDataUrl"} in this order; no preview = null.
ordered_json attachment_to_json(const Attachment& a);

// Reads the object form (path, name, kind, mime, size required; previewDataUrl optional or null;
// other keys ignored) or an array of the six values in field order. Throws core::DecodeError with
// the reader's texts ("missing field `size`", "invalid type: ..., expected a string",
// "invalid type: ..., expected struct Attachment"); usable as the decoder of Args::record.
Attachment attachment_from_json(const json& value);

}  // namespace tessa::workspace
