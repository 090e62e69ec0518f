/*
 * Derives a PKCE challenge by hashing the verifier's bytes with SHA-256 and writing the 32-byte
 * digest as 43 characters of unpadded URL-safe Base64.
 */
#include "account/pkce.h"

#include <sodium.h>

#include <array>

namespace ondrel {

std::string base64URL(std::span<const unsigned char> bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  // The encoded length includes a terminating zero, which is cut off here.
  out.resize(out.find('\0'));
  return out;
}

std::string codeChallenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64URL(digest);
}

}  // namespace ondrel
