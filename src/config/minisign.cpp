/*
 * Reads minisign public keys and verifies signatures whose files arrive wrapped in an outer layer
 * of base64. Both paths undo that layer, split the text into lines and decode the inner fields to
 * blocks of fixed size. Verification settles form, algorithm and key id first, then checks the
 * signature over the data's hash, then the one over the trusted comment, which is returned only
 * when both hold.
 */
#include "config/minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/error.h"

namespace tessa::config {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void sodium_ready() {
  static std::once_flag once;
  // An exception leaves the flag unset, so a later call tries the initialisation again.
  std::call_once(once, [] {
    if (sodium_init() < 0) fail("the signature library could not start");
  });
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Three bytes for each four characters, plus three for a partial group: the 56 characters of a
  // 42-byte key get 45 bytes, later cut to the real length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer the decoder can stop at a foreign character and still return 0, so the end
  // is compared too. The ignored whitespace lets a text end in a newline.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines are views into `text`, so the decoded file must outlive them. A final newline adds no
// empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::string minisign_key_id_text(const std::array<unsigned char, 8>& id) {
  std::uint64_t value = 0;
  // The id is stored with its lowest byte first, so the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | id[static_cast<std::size_t>(i)];
  return fmt::format("{:016X}", value);
}

MinisignKey read_minisign_public_key(std::string_view base64_file) {
  const auto file = base64_decode(base64_file);
  if (!file) fail("the update key is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) fail("the update key is not a minisign public key");
  const auto raw = base64_decode(lines[1]);
  // The 42 bytes are a 2-byte algorithm tag, the 8-byte key id and the 32-byte key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) fail("the update key is not a minisign public key");
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::string verify_minisign(std::string_view data, std::string_view base64_signature, const MinisignKey& key) {
  sodium_ready();
  const auto file = base64_decode(base64_signature);
  if (!file) fail("the update signature is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedPrefix)) {
    fail("the update signature is not a minisign signature");
  }
  const auto raw = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // The 74 bytes are the tag, the key id and a 64-byte signature, 2 + 8 + 64.
  if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    fail("the update signature is not a minisign signature");
  }
  // The tag's case matters: "ED" marks a signature over the hash, the only form checked below, and
  // "Ed" one over the data itself.
  if (raw->compare(0, 2, "ED") != 0) fail("the update signature does not use a prehashed algorithm");
  std::array<unsigned char, 8> id{};
  std::memcpy(id.data(), raw->data() + 2, 8);
  if (id != key.id) {
    fail(fmt::format("the update package is signed with another key ({}, expected {})", minisign_key_id_text(id),
                     minisign_key_id_text(key.id)));
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);

  // The digest length is an input to BLAKE2b, so all 64 bytes are needed; a shorter digest would
  // be a different hash, not a prefix.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data()) != 0) {
    fail("the update package does not match its signature");
  }

  const auto trusted = lines[2].substr(kTrustedPrefix.size());
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix,
  // which ties the comment to this one signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_comment.append(trusted);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    fail("the update signature's trusted comment does not verify");
  }
  return std::string(trusted);
}

}  // namespace tessa::config
