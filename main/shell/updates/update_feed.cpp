/*
 * Checks a signed update feed and turns it into a release or a reason for refusing it.
 * verifyUpdateFeed parses the envelope, decodes payload and signature and compares them before
 * readUpdateRelease looks inside the payload; answerFor then sets the release's build against the
 * program's own. Feed and page addresses are both judged through curl's URL parser. A refused feed
 * leaves as an UpdateFeedError, and updateFailureText words the reason for the user.
 */
#include "shell/updates/update_feed.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

#include "common/json_read.h"
#include "content/updates/signature.h"

namespace ondrel {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string allocated by curl_url_get. curl_free accepts null, so one that was never filled
// needs no special case.
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// The scheme and host as curl itself will read them, so that user-info or
// odd spellings cannot make a check look at one host and fetch another.
std::optional<std::pair<std::string, std::string>> schemeAndHost(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  // With no flags set, curl refuses an address that lacks a scheme instead of guessing one.
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlText scheme, host;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK) return std::nullopt;
  if (!scheme.p || !host.p || !*host.p) return std::nullopt;
  return std::make_pair(std::string(scheme.p), std::string(host.p));
}

// Only the plain forms: a JSON integer above zero (no float, no text).
std::optional<std::int64_t> positiveBuild(const Json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Compared before the cast: 9223372036854775808, one above INT64_MAX, would otherwise turn
    // into a negative build.
    if (u > static_cast<std::uint64_t>(INT64_MAX) || u == 0) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  const auto n = v->get<std::int64_t>();
  // Signed values come this way; zero and negative numbers are refused here as well.
  if (n < 1) return std::nullopt;
  return n;
}

}  // namespace

UpdateAnswer UpdateAnswer::failed(UpdateFailure why, std::string detail) {
  UpdateAnswer a;
  a.kind = Kind::failed;
  a.failure = why;
  a.detail = std::move(detail);
  return a;
}

bool usableUpdateKey(std::string_view publicKeyBase64) {
  return ed25519PublicKey(publicKeyBase64).has_value();
}

bool fetchableFeedAddress(std::string_view url) {
  const auto parts = schemeAndHost(url);
  if (!parts) return false;
  return parts->first == "https" || (parts->first == "http" && parts->second == "127.0.0.1");
}

bool openablePage(std::string_view url) {
  const auto parts = schemeAndHost(url);
  // Unlike the feed address, a page gets no exception for 127.0.0.1.
  return parts && parts->first == "https";
}

std::optional<UpdateRelease> readUpdateRelease(std::string_view payload) {
  const auto body = parseJson(payload);
  if (!body || !body->is_object()) return std::nullopt;
  const auto version = memberString(*body, "version");
  const auto build = positiveBuild(jsonMember(*body, "build"));
  const auto page = memberString(*body, "page");
  const auto notes = memberString(*body, "notes");
  // Notes may be empty but must be present as text; an empty version is refused.
  if (!version || version->empty() || !build || !page || !openablePage(*page) || !notes) return std::nullopt;
  return UpdateRelease{*version, *build, *page, *notes};
}

UpdateRelease verifyUpdateFeed(std::string_view feed, std::string_view publicKeyBase64) {
  ensureSodium();
  const auto key = ed25519PublicKey(publicKeyBase64);
  if (!key) throw UpdateFeedError{UpdateFailure::key};
  // Tested before parsing, so the JSON parser does not see an oversized feed. Exactly 65536 bytes
  // still pass.
  if (static_cast<std::int64_t>(feed.size()) > kMaxUpdateFeedBytes) throw UpdateFeedError{UpdateFailure::tooLarge};

  const auto envelope = parseJson(feed);
  // A missing format member yields an empty optional, which compares unequal to the expected name
  // and is refused too.
  if (!envelope || !envelope->is_object() || memberString(*envelope, "format") != kUpdateFeedFormat)
    throw UpdateFeedError{UpdateFailure::format};
  const auto payloadText = memberString(*envelope, "payload");
  const auto signatureText = memberString(*envelope, "signature");
  // The signature covers the decoded bytes, and the same bytes are parsed below, so what is read
  // is exactly what was signed.
  const auto payload = payloadText ? decodeBase64(*payloadText) : std::nullopt;
  const auto signature = signatureText ? decodeBase64(*signatureText) : std::nullopt;
  // A missing member or bad Base64 is reported just like a signature that does not match.
  if (!payload || !signature || !signatureMatches(*payload, *signature, *key))
    throw UpdateFeedError{UpdateFailure::signature};

  auto release = readUpdateRelease(*payload);
  // Here the signature did match, but the signed content is not a usable release.
  if (!release) throw UpdateFeedError{UpdateFailure::release};
  return std::move(*release);
}

UpdateAnswer answerFor(const UpdateRelease& release, std::int64_t ownBuild) {
  UpdateAnswer a;
  // Only the build number counts, not the version text. With own build 120, a release 120 is up to
  // date and 121 is newer. An own build of 0, as given for unreadable build text, makes each
  // verified release newer, since those start at 1.
  a.kind = release.build > ownBuild ? UpdateAnswer::Kind::newer : UpdateAnswer::Kind::upToDate;
  a.release = release;
  return a;
}

std::string updateFailureText(const UpdateAnswer& answer, const std::string& lang) {
  const bool en = lang == "en";
  const std::string& d = answer.detail;
  // The kind is not looked at, so the text only means something for a failed answer. The detail is
  // used for network and status alone.
  switch (answer.failure) {
    case UpdateFailure::address:
      return en ? "the update feed address is not valid" : "địa chỉ nguồn cập nhật không hợp lệ";
    case UpdateFailure::key:
      return en ? "this build's update signing key is not valid" : "khoá kiểm tra chữ ký cập nhật của bản này không hợp lệ";
    case UpdateFailure::network:
      return (en ? "the update server could not be reached" : "không kết nối được máy chủ cập nhật") +
             (d.empty() ? std::string() : " (" + d + ")");
    case UpdateFailure::status:
      return (en ? "the update server answered HTTP " : "máy chủ cập nhật trả lời HTTP ") + d;
    case UpdateFailure::tooLarge:
      return en ? "the update feed is too large" : "nguồn cập nhật quá lớn";
    case UpdateFailure::format:
      return en ? "the update feed has an unknown format" : "nguồn cập nhật không đúng định dạng";
    case UpdateFailure::signature:
      return en ? "the update feed's signature is not valid" : "chữ ký của nguồn cập nhật không đúng";
    case UpdateFailure::release:
      return en ? "the release in the update feed is not valid" : "thông tin bản phát hành trong nguồn cập nhật không hợp lệ";
  }
  // Each enumerator returns above; this is reached only by a value outside the enum.
  return {};
}

}  // namespace ondrel
