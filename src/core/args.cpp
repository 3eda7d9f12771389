/*
 * Looks up one key of a command's JSON body, hands the value to a json_fields reader and turns
 * that reader's DecodeError into the error the page sees. The required getters go through
 * required(), which throws for an absent key; the optional ones call find() and treat null like
 * absence. Both paths meet in convert().
 */
#include "core/args.h"

#include <fmt/format.h>

namespace tessa::core {

Args::Args(std::string command, json body, bool raw_bytes)
    : command_(std::move(command)), body_(std::move(body)), raw_bytes_(raw_bytes) {}

Error Args::wrap(const char* key, const std::string& cause) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
}

const json* Args::find(const char* key) const {
  // Checked before the lookup, so even an optional argument fails on a bytes payload instead of
  // reading as absent.
  if (raw_bytes_)
    throw wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                command_, key));
  // A body that is not an object has no keys: optional arguments read as none, required ones as
  // missing.
  if (!body_.is_object()) return nullptr;
  auto it = body_.find(key);
  return it == body_.end() ? nullptr : &*it;
}

const json& Args::required(const char* key) const {
  const json* v = find(key);
  // Only absence fails here. A null passes, and a typed reader then refuses it as "invalid type:
  // null".
  if (!v) throw wrap(key, fmt::format("command {} missing required key {}", command_, key));
  return *v;
}

// Callers evaluate required() before entering, so its already wrapped error is not wrapped again.
// For u32("n") of command "c" given -1, the text becomes: invalid args `n` for command `c`:
// invalid value: integer `-1`, expected u32.
template <typename F>
static auto convert(const Args& args, const char* key, const json& v, F f) {
  try {
    return f(v);
  } catch (const DecodeError& e) {
    throw args.wrap(key, e.what());
  }
}

std::string Args::text(const char* key) const { return convert(*this, key, required(key), read_plain_string); }

std::optional<std::string> Args::opt_text(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return convert(*this, key, *v, read_plain_string);
}

std::string Args::free_text(const char* key) const { return convert(*this, key, required(key), read_string); }

std::optional<std::string> Args::opt_free_text(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return convert(*this, key, *v, read_string);
}

bool Args::boolean(const char* key) const { return convert(*this, key, required(key), read_bool); }
double Args::number(const char* key) const { return convert(*this, key, required(key), read_f64); }
std::uint32_t Args::u32(const char* key) const { return convert(*this, key, required(key), read_u32); }
std::vector<std::string> Args::texts(const char* key) const {
  return convert(*this, key, required(key), read_plain_strings);
}
json Args::value(const char* key) const { return required(key); }
std::optional<json> Args::opt_value(const char* key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

}  // namespace tessa::core
