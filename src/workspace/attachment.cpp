/*
 * Converts an attachment record to JSON and back. Writing emits a fixed key order; reading takes
 * either an object or a positional array and fills a fresh record, so a throw leaves the caller
 * with no half-read value. Both forms use the same field readers and differ in how they report
 * absent values.
 */
#include "workspace/attachment.h"

#include <array>
#include <tuple>

#include "core/json_fields.h"

namespace tessa::workspace {

ordered_json attachment_to_json(const Attachment& a) {
  ordered_json j = ordered_json::object();
  j["path"] = a.path;
  j["name"] = a.name;
  j["kind"] = a.kind;
  j["mime"] = a.mime;
  j["size"] = a.size;
  // Both arms are wrapped so that the conditional has one type.
  j["previewDataUrl"] = a.previewDataUrl ? ordered_json(*a.previewDataUrl) : ordered_json(nullptr);
  return j;
}

Attachment attachment_from_json(const json& value) {
  constexpr const char* kExpected = "struct Attachment";
  Attachment a;
  if (value.is_array()) {
    // The count is checked before any element is read, so the indexes below stay in range.
    if (value.size() < 6) throw core::invalid_length(value.size(), "struct Attachment with 6 elements");
    if (value.size() > 6) throw core::invalid_length(value.size(), "fewer elements in array");
    a.path = core::read_plain_string(value[0]);
    a.name = core::read_plain_string(value[1]);
    a.kind = core::read_string(value[2]);
    a.mime = core::read_string(value[3]);
    a.size = core::read_u64(value[4]);
    a.previewDataUrl = core::read_opt_string(value[5]);
    return a;
  }
  if (!value.is_object()) throw core::type_error(value, kExpected);
  // Values are checked in field order, then missing required fields in field order.
  // The path and the name reach the file system, where a NUL would cut them short.
  using Reader = std::string (*)(const json&);
  const std::array<std::tuple<const char*, std::string*, Reader>, 4> texts{{
      {"path", &a.path, core::read_plain_string},
      {"name", &a.name, core::read_plain_string},
      {"kind", &a.kind, core::read_string},
      {"mime", &a.mime, core::read_string},
  }};
  // Remembers the first absent key instead of throwing at once. An object without "path" but with
  // a numeric "mime" therefore reports the type of "mime", not the missing path.
  const char* missing = nullptr;
  for (const auto& [key, target, read] : texts) {
    auto it = value.find(key);
    if (it == value.end()) {
      if (!missing) missing = key;
      continue;
    }
    *target = read(*it);
  }
  if (auto it = value.find("size"); it != value.end()) {
    a.size = core::read_u64(*it);
  } else if (!missing) {
    missing = "size";
  }
  // Read before the missing-field throw, so a wrongly typed preview is reported first; an absent
  // one stays empty.
  if (auto it = value.find("previewDataUrl"); it != value.end()) a.previewDataUrl = core::read_opt_string(*it);
  if (missing) throw core::missing_field(missing);
  return a;
}

}  // namespace tessa::workspace
