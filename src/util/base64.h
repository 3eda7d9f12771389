// Base64 with the standard alphabet and "=" padding: a strict encoder and a lenient decoder.
#pragma once

#include <string>
#include <string_view>

namespace tessa::util {

// The RFC 4648 encoding of `bytes`, padded with "=", without line breaks.
std::string base64_encode(std::string_view bytes);

// Decodes leniently and never fails: bytes outside the alphabet are skipped, decoding stops at
// the first "=", leftover bits (fewer than eight) are dropped. Callers strip a data-URL prefix first.
std::string base64_decode(std::string_view text);

}  // namespace tessa::util
