#pragma once
// The signed-in user: the record kept in memory, its file account.json
// (without tokens: those live in the credential store) and the claims inside
// an ID token.

#include <chrono>
#include <optional>
#include <string>

#include "common/json_read.h"

namespace ondrel {

using WallClock = std::chrono::system_clock;

struct Session {
  std::string uid;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> photo;
  std::optional<std::string> provider;
  std::string refreshToken;
  std::optional<std::string> idToken;
  std::optional<WallClock::time_point> expires;  // already shortened by the safety margin

  bool operator==(const Session&) const = default;
};

// What account.json holds. Tokens appear only in files written by older
// versions; `hadTokens` says so, and the caller moves them to the credential store.
struct SessionFile {
  Session session;  // refreshToken empty unless the file held one
  bool hadTokens = false;
};

// The file's text: uid, email, name, photo, provider, expires (seconds since
// 2001-01-01T00:00:00Z) - never the tokens.
std::string encodeSessionFile(const Session& s);
// Nothing when the text is no JSON object, uid is not a string, or a present
// key has the wrong type.
std::optional<SessionFile> decodeSessionFile(std::string_view text);
// The same for the file's parsed object.
std::optional<SessionFile> decodeSessionDocument(const Json& root);

// Seconds since 2001-01-01T00:00:00Z, the reference date of our data files.
double secondsSince2001(WallClock::time_point t);
WallClock::time_point fromSecondsSince2001(double seconds);

// The payload of a JSON web token as an object; an empty object when the token
// has fewer than two pieces or its payload is no Base64URL JSON object.
Json jwtClaims(std::string_view token);

}  // namespace ondrel
