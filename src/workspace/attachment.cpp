#include "workspace/attachment.h"

#include <array>

#include "app/args.h"

namespace tessa::workspace {

ordered_json attachment_to_json(const Attachment& a) {
  ordered_json j = ordered_json::object();
  j["path"] = a.path;
  j["name"] = a.name;
  j["kind"] = a.kind;
  j["mime"] = a.mime;
  j["size"] = a.size;
  j["previewDataUrl"] = a.previewDataUrl ? ordered_json(*a.previewDataUrl) : ordered_json(nullptr);
  return j;
}

namespace {

std::optional<std::string> read_preview(const json& v) {
  if (v.is_null()) return std::nullopt;
  return app::read_string(v);
}

}  // namespace

Attachment attachment_from_json(const json& value) {
  constexpr const char* kExpected = "struct Attachment";
  Attachment a;
  if (value.is_array()) {
    if (value.size() < 6) throw app::invalid_length(value.size(), "struct Attachment with 6 elements");
    if (value.size() > 6) throw app::invalid_length(value.size(), "fewer elements in array");
    a.path = app::read_string(value[0]);
    a.name = app::read_string(value[1]);
    a.kind = app::read_string(value[2]);
    a.mime = app::read_string(value[3]);
    a.size = app::read_u64(value[4]);
    a.previewDataUrl = read_preview(value[5]);
    return a;
  }
  if (!value.is_object()) throw app::type_error(value, kExpected);
  // Values are checked in field order, then missing required fields in field order.
  std::array<std::pair<const char*, std::string*>, 4> texts{
      {{"path", &a.path}, {"name", &a.name}, {"kind", &a.kind}, {"mime", &a.mime}}};
  const char* missing = nullptr;
  for (auto& [key, target] : texts) {
    auto it = value.find(key);
    if (it == value.end()) {
      if (!missing) missing = key;
      continue;
    }
    *target = app::read_string(*it);
  }
  if (auto it = value.find("size"); it != value.end()) {
    a.size = app::read_u64(*it);
  } else if (!missing) {
    missing = "size";
  }
  if (auto it = value.find("previewDataUrl"); it != value.end()) a.previewDataUrl = read_preview(*it);
  if (missing) throw app::missing_field(missing);
  return a;
}

}  // namespace tessa::workspace
