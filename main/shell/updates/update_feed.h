#pragma once
// The signed release feed: its envelope ("ondrel-update-1", a Base64 payload
// and the Ed25519 signature of the payload bytes), the release it announces,
// and the answer a check gives. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

inline constexpr const char* kUpdateFeedFormat = "ondrel-update-1";
// A feed larger than this is refused unread.
inline constexpr std::int64_t kMaxUpdateFeedBytes = 64 * 1024;

struct UpdateRelease {
  std::string version;
  std::int64_t build = 0;
  std::string page;  // https only
  std::string notes;

  bool operator==(const UpdateRelease&) const = default;
};

// Why a check failed; the text a user reads comes from updateFailureText.
enum class UpdateFailure {
  address,    // no feed address, or not https (http only to 127.0.0.1)
  key,        // the build's public key is not Base64 of 32 bytes
  network,    // no complete HTTP answer
  status,     // an HTTP status other than 200
  tooLarge,   // over kMaxUpdateFeedBytes
  format,     // not JSON, or not this feed format
  signature,  // Base64 or signature check failed
  release,    // the signed payload is not a valid release
};

struct UpdateAnswer {
  enum class Kind { upToDate, newer, failed };
  Kind kind = Kind::failed;
  UpdateRelease release;  // the feed's release (upToDate, newer)
  UpdateFailure failure = UpdateFailure::network;
  std::string detail;     // the HTTP status or the network's reason, may be empty

  static UpdateAnswer failed(UpdateFailure why, std::string detail = {});
};

// Thrown by verifyUpdateFeed.
struct UpdateFeedError {
  UpdateFailure failure;
};

// Checks the envelope and the signature with `publicKeyBase64` and reads the
// release; throws UpdateFeedError. Base64 is the original alphabet with
// padding and nothing ignored (a line break fails).
UpdateRelease verifyUpdateFeed(std::string_view feed, std::string_view publicKeyBase64);

// Reads a payload's release (the signed bytes); nothing when a member is
// missing or wrong: version text, build a positive integer, page https, notes
// text.
std::optional<UpdateRelease> readUpdateRelease(std::string_view payload);

// "up to date" or "newer" for a verified release, by build number.
UpdateAnswer answerFor(const UpdateRelease& release, std::int64_t ownBuild);

// Base64 of a 32-byte Ed25519 public key.
bool usableUpdateKey(std::string_view publicKeyBase64);

// A feed address the check may fetch: https, or http to 127.0.0.1.
bool fetchableFeedAddress(std::string_view url);
// A page address the program may open: https.
bool openablePage(std::string_view url);

// The user's text for a failure in `lang` ("en", else Vietnamese).
std::string updateFailureText(const UpdateAnswer& answer, const std::string& lang);

}  // namespace ondrel
