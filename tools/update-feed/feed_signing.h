#pragma once
// Signing of the update feed: an Ed25519 key from a secret-key file (Base64
// of the 32-byte seed, or of libsodium's 64-byte secret key) and the feed
// envelope of a payload. Used by ondrel-sign-update and by the tests.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace ondrel {

class FeedSigningKey {
 public:
  static FeedSigningKey fromSeed(const std::array<unsigned char, 32>& seed);
  // Throws std::runtime_error saying what is wrong with the file.
  static FeedSigningKey fromFile(const std::filesystem::path& file);

  // Base64 of the raw 32-byte public key: the build's OndrelUpdatePublicKey.
  std::string publicKeyBase64() const;
  // Base64 of the detached signature of `bytes`.
  std::string signBase64(std::string_view bytes) const;

 private:
  FeedSigningKey() = default;
  std::array<unsigned char, 32> pk_{};
  std::array<unsigned char, 64> sk_{};
};

std::string base64Original(std::string_view bytes);

// The feed document that carries `payload` (its bytes signed as they are).
std::string signedUpdateFeed(std::string_view payload, const FeedSigningKey& key);

}  // namespace ondrel
