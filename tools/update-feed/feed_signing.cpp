/*
 * Loads an Ed25519 signing key and wraps a payload in a signed JSON feed. Both key file forms are
 * reduced to a 32-byte seed, from which the key pair is derived. The feed carries the payload and
 * its signature as Base64 text, and the public key is exported in the same Base64 variant.
 */
#include "feed_signing.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/json_read.h"
#include "common/read_file.h"
#include "shell/updates/update_feed.h"

namespace ondrel {

namespace {
void ensureSodium() {
  // A repeated call returns 1, not an error, so each factory can call this.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}
}  // namespace

std::string base64Original(std::string_view bytes) {
  // The length counts the terminating NUL: 32 bytes need 45, leaving 44 characters after the
  // resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

FeedSigningKey FeedSigningKey::fromSeed(const std::array<unsigned char, 32>& seed) {
  ensureSodium();
  FeedSigningKey k;
  crypto_sign_seed_keypair(k.pk_.data(), k.sk_.data(), seed.data());
  return k;
}

FeedSigningKey FeedSigningKey::fromFile(const std::filesystem::path& file) {
  ensureSodium();
  std::string text = readFileBytes(file, 4096);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::array<unsigned char, 64> raw{};
  size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, decoding stops at a foreign character without failing, so end must
  // be compared with the end of the text.
  if (sodium_base642bin(raw.data(), raw.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || (len != 32 && len != 64))
    throw std::runtime_error(file.string() + ": not Base64 of a 32-byte seed or a 64-byte Ed25519 secret key");
  std::array<unsigned char, 32> seed{};
  if (len == 64) {
    // The file's public half is dropped and derived again from the seed.
    crypto_sign_ed25519_sk_to_seed(seed.data(), raw.data());
  } else {
    std::copy_n(raw.begin(), 32, seed.begin());
  }
  // Unlike a plain memset, this wipe is not optimised away.
  sodium_memzero(raw.data(), raw.size());
  FeedSigningKey k = fromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return k;
}

std::string FeedSigningKey::publicKeyBase64() const {
  return base64Original(std::string_view(reinterpret_cast<const char*>(pk_.data()), pk_.size()));
}

std::string FeedSigningKey::signBase64(std::string_view bytes) const {
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       sk_.data());
  return base64Original(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

std::string signedUpdateFeed(std::string_view payload, const FeedSigningKey& key) {
  // The signature covers the raw payload bytes, so a reader must decode the Base64 before
  // verifying.
  const Json feed = {{"format", kUpdateFeedFormat},
                     {"payload", base64Original(payload)},
                     {"signature", key.signBase64(payload)}};
  return feed.dump() + "\n";
}

}  // namespace ondrel
