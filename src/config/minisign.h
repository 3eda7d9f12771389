// Minisign signatures: a package's prehashed Ed25519 signature (over its BLAKE2b-512 hash) by a key
// with a given id, and the signature over that signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessa::config {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// Reads a public key given as the base64 text of a minisign public-key file (comment line, key line).
// Throws tessa::Error when it is not one.
MinisignKey read_minisign_public_key(std::string_view base64_file);

// The key id as minisign prints it (16 hexadecimal digits).
std::string minisign_key_id_text(const std::array<unsigned char, 8>& id);

// Verifies `data` against `base64_signature` (the base64 text of a minisign signature file) and `key`.
// Returns the trusted comment. Throws tessa::Error naming what did not hold: the signature's form, its
// algorithm (only prehashed signatures are taken), the key id, the package's signature, or the
// signature of the trusted comment.
std::string verify_minisign(std::string_view data, std::string_view base64_signature, const MinisignKey& key);

}  // namespace tessa::config
