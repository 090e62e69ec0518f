/*
 * Decodes Base64 and checks Ed25519 signatures with libsodium, on raw bytes held in strings.
 * Malformed input yields nothing or false, while a library that cannot start throws. The other
 * functions do not call ensureSodium() themselves.
 */
#include "content/updates/signature.h"

#include <sodium.h>

#include <stdexcept>

namespace ondrel {

std::optional<std::string> decodeBase64(std::string_view text) {
  // Three bytes for every four characters, plus three spare: 44 characters give room for 36, of
  // which a key fills 32.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Decoding can succeed yet stop early at a foreign character, so it must have reached the end.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

void ensureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not start");
}

std::optional<std::string> ed25519PublicKey(std::string_view base64) {
  auto key = decodeBase64(base64);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  return key;
}

bool signatureMatches(const std::string& payload, const std::string& signature, const std::string& publicKey) {
  // Lengths come first because the verifier reads fixed sizes.
  return signature.size() == crypto_sign_BYTES && publicKey.size() == crypto_sign_PUBLICKEYBYTES &&
         crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace ondrel
