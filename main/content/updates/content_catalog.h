#pragma once
// The signed content catalog: its wire format, the signature check and the
// rules every catalog passes before anything is downloaded, the release and
// file records (also the installed record `.content.json`), and the choice of
// the best release for this build.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "content/updates/content_error.h"

namespace ondrel {

// The only envelope and payload format this build reads.
inline constexpr std::int64_t CONTENT_FORMAT = 1;

// Signing-key id -> Base64 text of a raw 32-byte Ed25519 public key.
using ContentKeys = std::map<std::string, std::string>;

struct ContentFile {
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::int64_t size = 0;

  bool operator==(const ContentFile&) const = default;
};

struct ContentRelease {
  std::string mod;
  std::string version;
  std::int64_t engine = 1;
  std::map<std::string, ContentFile> files;  // relative path -> file

  bool operator==(const ContentRelease&) const = default;

  // Reads a release object; `mod` is the id it is filed under (any "mod"
  // member of the object is ignored). Throws ContentError.
  static ContentRelease fromJson(const std::string& mod, const Json& json);

  // The `.content.json` form; serialised with sorted keys by nlohmann::json.
  Json json() const;

  static bool safePath(std::string_view path);
  static bool isHash(std::string_view text);
};

struct ContentCatalog {
  std::string channel;
  std::int64_t serial = 0;
  std::string published;
  std::map<std::string, std::vector<ContentRelease>> mods;  // releases in catalog order

  // Checks the envelope, the signature and every release rule; throws
  // ContentError with the first failing rule's message. No side effects.
  static ContentCatalog verify(std::string_view data, const ContentKeys& keys);

  // The newest release of `mod` that needs no more than `engine`; ties keep
  // the earlier release.
  std::optional<ContentRelease> best(const std::string& mod, std::int64_t engine) const;
};

}  // namespace ondrel
