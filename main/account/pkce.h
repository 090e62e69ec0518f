#pragma once
// The proof key of an OAuth code exchange (PKCE, method S256) and the
// URL-safe Base64 it is written in. Any thread.

#include <span>
#include <string>
#include <string_view>

namespace ondrel {

// Standard Base64 with "-" for "+", "_" for "/" and no "=" padding.
std::string base64URL(std::span<const unsigned char> bytes);
// base64URL of the SHA-256 digest of the verifier's bytes.
std::string codeChallenge(std::string_view verifier);

}  // namespace ondrel
