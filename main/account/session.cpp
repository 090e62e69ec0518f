/*
 * Turns a session into the JSON text of its file and back, and reads the claims out of a token.
 * Decoding goes from text to parsed object to record and gives up as a whole on the first member
 * it can't accept. The encoder leaves out both tokens while the decoder still takes them in and
 * flags them, so a file that held tokens is not written back as it was read.
 */
#include "account/session.h"

#include <sodium.h>

#include <cmath>
#include <vector>

namespace ondrel {

namespace {
constexpr std::int64_t REFERENCE_DATE_UNIX = 978307200;  // 2001-01-01T00:00:00Z
}

double secondsSince2001(WallClock::time_point t) {
  using namespace std::chrono;
  // The reference date itself gives 0 and the Unix epoch gives -978307200; earlier times are
  // simply negative.
  return duration<double>(t.time_since_epoch()).count() - static_cast<double>(REFERENCE_DATE_UNIX);
}

WallClock::time_point fromSecondsSince2001(double seconds) {
  using namespace std::chrono;
  const double unix = seconds + static_cast<double>(REFERENCE_DATE_UNIX);
  return WallClock::time_point(duration_cast<WallClock::duration>(duration<double>(unix)));
}

std::string encodeSessionFile(const Session& s) {
  OrderedJson o;
  o["uid"] = s.uid;
  if (s.email) o["email"] = *s.email;
  if (s.name) o["name"] = *s.name;
  if (s.photo) o["photo"] = *s.photo;
  if (s.provider) o["provider"] = *s.provider;
  if (s.expires) o["expires"] = secondsSince2001(*s.expires);
  return o.dump(2) + "\n";
}

std::optional<SessionFile> decodeSessionFile(std::string_view text) {
  auto root = parseJson(text);
  if (!root) return std::nullopt;
  return decodeSessionDocument(*root);
}

std::optional<SessionFile> decodeSessionDocument(const Json& root) {
  if (!root.is_object()) return std::nullopt;
  SessionFile f;
  auto uid = memberString(root, "uid");
  if (!uid) return std::nullopt;
  f.session.uid = *uid;
  // A present optional key of the wrong type makes the whole file unreadable.
  auto text_ = [&](const char* key, std::optional<std::string>& into) {
    const Json* v = jsonMember(root, key);
    if (!v) return true;
    if (!v->is_string()) return false;
    into = v->get<std::string>();
    return true;
  };
  std::optional<std::string> refresh;
  if (!text_("email", f.session.email) || !text_("name", f.session.name) || !text_("photo", f.session.photo) ||
      !text_("provider", f.session.provider) || !text_("refreshToken", refresh) ||
      !text_("idToken", f.session.idToken))
    return std::nullopt;
  if (const Json* e = jsonMember(root, "expires")) {
    auto seconds = jsonNumber(*e);
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    f.session.expires = fromSecondsSince2001(*seconds);
  }
  if (refresh) {
    f.session.refreshToken = *refresh;
    f.hadTokens = true;
  } else if (f.session.idToken) {
    f.hadTokens = true;  // a stray ID token without its refresh token
    f.session.idToken.reset();
  }
  return f;
}

Json jwtClaims(std::string_view token) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The bound is inclusive because start equals the size after a trailing dot. Empty pieces are
  // skipped, so "a..b" yields "a" and "b".
  while (start <= token.size()) {
    size_t dot = token.find('.', start);
    if (dot == std::string_view::npos) dot = token.size();
    if (dot > start) pieces.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.size() < 2) return Json::object();
  std::string b64(pieces[1]);
  // The ORIGINAL variant wants the standard alphabet and full padding: a payload of 6 characters
  // gets two "=" and decodes to 4 bytes.
  for (auto& c : b64) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (b64.size() % 4 != 0) b64 += '=';
  // Decoded bytes are never more than the Base64 characters, so this buffer is large enough; len
  // then gives the real size.
  std::string bytes(b64.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(), b64.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return Json::object();
  bytes.resize(len);
  auto claims = parseJson(bytes);
  if (!claims || !claims->is_object()) return Json::object();
  return *claims;
}

}  // namespace ondrel
