// The HTTP pieces of the preview server: request-line and header parsing, byte ranges and
// the exact reply heads it sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessa::workspace {

// The request line's first two pieces (split at white space); empty when missing.
struct RequestLine {
  std::string method;
  std::string target;
};

// The first line of the text (ends at LF; a CR before it dropped), split at white space.
RequestLine preview_request_line(std::string_view text);

// The trimmed value of the first header line named `name` (ASCII case ignored), or none.
// Every line of the text is looked at, the request line included.
std::optional<std::string> preview_header(std::string_view text, std::string_view name);

// Whether a Host value names this server: "127.0.0.1:<port>" or "localhost:<port>".
bool preview_host_allowed(const std::optional<std::string>& host, std::uint16_t port);

// An inclusive byte range of a file.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// The range a Range value asks for in a file of `size` bytes (size > 0), or none when it is
// unusable (the reply is then 416).
std::optional<ByteRange> preview_parse_range(std::string_view value, std::uint64_t size);

// The reason phrase of a status code.
std::string_view preview_reason(int code);

// The head of a file reply of `size` > 0 bytes: 200 for the whole file, 206 with Content-Range for a range.
std::string preview_file_head(const std::string& content_type, std::uint64_t size,
                              const std::optional<ByteRange>& range);

// The head of a reply for an empty file.
std::string preview_empty_file_head(const std::string& content_type);

// A whole plain-text error reply: head and the body "<code> <message>\n".
std::string preview_error_text(int code, std::string_view message);

}  // namespace tessa::workspace
