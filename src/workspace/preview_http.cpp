/*
 * Turns the raw bytes of a request head into the pieces a reply depends on, and builds reply heads
 * as plain strings. It does no input or output and keeps nothing between calls; what the functions
 * share is a line walker and a constant type table. On the way in, a target is split off the first
 * line and then decoded, while header values are looked up by name. On the way out, a parsed range
 * goes to preview_file_head with the same file size it was parsed against, and a file of zero
 * bytes takes preview_empty_file_head instead.
 */
#include "workspace/preview_http.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "util/text.h"
#include "workspace/preview_server.h"

namespace tessa::workspace {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned decimal number with an optional leading "+", at most 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // from_chars takes no plus sign itself, so one is dropped here; a second one still fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters such as "12x", and ec reports a number above 64
  // bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Passes each line, without its LF and one CR before it, to fn until fn returns false. "a\r\nb"
// gives "a" and "b"; a final LF adds no empty line after it. The views point into text.
template <typename F>
void for_each_line(std::string_view text, F&& fn) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// Keys are lower case without the dot, since the lookup lowers the extension first. Keep the count
// equal to the rows: spare entries would have empty keys, which match a file without an extension
// and give it an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kContentTypes{{
    {"html", "text/html; charset=utf-8"},  {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
    {"map", "application/json"},           {"webmanifest", "application/json"},
    {"svg", "image/svg+xml"},              {"png", "image/png"},
    {"jpg", "image/jpeg"},                 {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},                  {"webp", "image/webp"},
    {"avif", "image/avif"},                {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},                  {"woff", "font/woff"},
    {"woff2", "font/woff2"},               {"ttf", "font/ttf"},
    {"otf", "font/otf"},                   {"mp4", "video/mp4"},
    {"webm", "video/webm"},                {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},                  {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},                  {"wasm", "application/wasm"},
    {"xml", "application/xml"},            {"txt", "text/plain; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},   {"pdf", "application/pdf"},
}};

}  // namespace

// The query and fragment are cut before decoding, so an escaped "%3F" stays in the path as "?":
// "/a%20b?x=1" gives "/a b". Decoding is done once, so "%2541" gives "%41". Escaped slashes, dots
// and NULs come out as plain bytes, so path checks belong on the result.
std::string preview_decode_target(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  std::string bytes;
  bytes.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    // An incomplete or malformed escape, such as a final "%4", is kept literally.
    if (target[i] == '%' && i + 2 < target.size() && hex_value(target[i + 1]) >= 0 &&
        hex_value(target[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2])));
      i += 2;
    } else {
      bytes.push_back(target[i]);
    }
  }
  // Checked only after the loop, because one character may be spread over several escapes.
  return util::valid_utf8(bytes);
}

std::optional<std::string> preview_range_header(std::string_view head) { return preview_header(head, "range"); }

std::string preview_content_type(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  std::string ext;
  // A leading dot starts a hidden name, not an extension, so ".html" falls through to the default
  // type.
  if (dot != std::string::npos && dot != 0 && name != "..") ext = name.substr(dot + 1);
  if (!util::is_valid_utf8(ext)) ext.clear();
  ext = util::ascii_lower(ext);
  for (const auto& [key, type] : kContentTypes)
    if (key == ext) return std::string(type);
  return "application/octet-stream";
}

RequestLine preview_request_line(std::string_view text) {
  RequestLine out;
  for_each_line(text, [&](std::string_view line) {
    std::size_t i = 0;
    std::string* fields[] = {&out.method, &out.target};
    for (auto* field : fields) {
      while (i < line.size() && is_space(line[i])) ++i;
      const auto start = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      *field = std::string(line.substr(start, i - start));
    }
    // Stops after the first line; anything after the target, such as the version, is ignored.
    return false;
  });
  return out;
}

// Only the line's side is lowered, so name must be given in lower case. A header with no value
// yields an empty string, not none.
std::optional<std::string> preview_header(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    if (util::ascii_lower(util::trim(line.substr(0, colon))) != name) return true;
    found = util::trim(line.substr(colon + 1));
    return false;
  });
  return found;
}

// The port must be present: for 8080, "LocalHost:8080" passes but "localhost" does not. A request
// made under another host name carries that name here and is refused.
bool preview_host_allowed(const std::optional<std::string>& host, std::uint16_t port) {
  if (!host) return false;
  const auto value = util::ascii_lower(*host);
  return value == fmt::format("127.0.0.1:{}", port) || value == fmt::format("localhost:{}", port);
}

// Needs size > 0, because size - 1 would wrap around for an empty file.
std::optional<ByteRange> preview_parse_range(std::string_view value, std::uint64_t size) {
  const std::string trimmed = util::trim(value);
  std::string_view v = trimmed;
  if (v.substr(0, 6) != "bytes=") return std::nullopt;
  v.remove_prefix(6);
  // Of a list only the first range counts: "bytes=0-9,20-29" gives 0 to 9.
  const std::string first_range = util::trim(v.substr(0, v.find(',')));
  const auto dash = first_range.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string start = util::trim(std::string_view(first_range).substr(0, dash));
  const std::string end = util::trim(std::string_view(first_range).substr(dash + 1));
  ByteRange range;
  if (!start.empty()) {
    auto first = parse_u64(start);
    if (!first || *first > size - 1) return std::nullopt;
    range.first = *first;
    range.last = size - 1;
    if (!end.empty()) {
      auto last = parse_u64(end);
      if (!last) return std::nullopt;
      // An end past the file is clipped: with size 1000, "900-5000" gives 900 to 999.
      range.last = std::min(*last, size - 1);
    }
    if (range.last < range.first) return std::nullopt;
    return range;
  }
  // With no start, the number counts bytes from the end: with size 1000, "-200" gives 800 to 999,
  // and "-5000" the whole file. A lone "-" fails to parse.
  auto count = parse_u64(end);
  if (!count || *count == 0) return std::nullopt;
  range.first = *count > size ? 0 : size - *count;
  range.last = size - 1;
  return range;
}

std::string_view preview_reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string preview_file_head(const std::string& content_type, std::uint64_t size,
                              const std::optional<ByteRange>& range) {
  const int code = range ? 206 : 200;
  // Both ends are inclusive, hence the added one: 800 to 999 is 200 bytes.
  const std::uint64_t length = range ? range->last - range->first + 1 : size;
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n",
      code, preview_reason(code), content_type, length);
  if (range) head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range->first, range->last, size);
  head += "\r\n";
  return head;
}

// Inclusive ends cannot describe zero bytes, so this head leaves out Accept-Ranges.
std::string preview_empty_file_head(const std::string& content_type) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n",
      content_type);
}

std::string preview_error_text(int code, std::string_view message) {
  // Built first because Content-Length needs its size in bytes: 404 with "no" makes "404 no\n", 7
  // bytes.
  const std::string body = fmt::format("{} {}\n", code, message);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
      code, preview_reason(code), body.size(), body);
}

}  // namespace tessa::workspace
