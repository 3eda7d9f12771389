/*
 * Splits a data URL at its first comma without decoding the payload, so a caller can pass the text
 * on as it is.
 */
#include "llm/data_url.h"

#include "util/text.h"

namespace tessa::llm {

std::optional<DataUrl> parse_data_url(std::string_view url) {
  if (!url.starts_with("data:")) return std::nullopt;
  std::string_view rest = url.substr(5);
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, comma);
  // Parameters after the first ';' are dropped: "image/jpeg;base64" gives "image/jpeg". Without a
  // ';' the whole header is kept.
  header = header.substr(0, header.find(';'));
  DataUrl out{util::trim(header), std::string(rest.substr(comma + 1))};
  if (out.media_type.empty()) out.media_type = "image/png";
  return out;
}

}  // namespace tessa::llm
