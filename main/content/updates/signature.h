#pragma once
// Ed25519 signatures over Base64 envelopes, as the content catalog and the
// software-update feed carry them (libsodium). Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// Standard Base64 with padding; any other character, a line break included,
// makes the whole text undecodable.
std::optional<std::string> decodeBase64(std::string_view text);

// Starts libsodium once; throws std::runtime_error when it cannot.
void ensureSodium();

// A raw 32-byte Ed25519 public key, or nothing.
std::optional<std::string> ed25519PublicKey(std::string_view base64);

// Whether `signature` (raw bytes) is the key's detached signature of `payload`.
bool signatureMatches(const std::string& payload, const std::string& signature, const std::string& publicKey);

}  // namespace ondrel
