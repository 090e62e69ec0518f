#pragma once
// GET requests for files: the web front end in the resource folder and the
// media the controller resolves from names (takes, render caches, reference
// recordings, mod images), sent with single byte ranges so audio elements can
// seek. Runs on the requesting connection's thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "api/http_request.h"
#include "api/http_response.h"

namespace ondrel::api {

// Names from media URLs to files. Each answers nothing for a name it refuses
// or a file that does not exist; an unset resolver answers 404 for its prefix.
struct MediaResolvers {
  using ByName = std::function<std::optional<std::filesystem::path>(const std::string&)>;
  ByName recording;     // /recordings/<name>
  ByName preview;       // /previews/<name>
  ByName replay;        // /replays/<name>
  ByName captureAudio;  // /captures/<name>
  std::function<std::optional<std::filesystem::path>(const std::string& mod, const std::string& ref)>
      referenceAudio;   // /refs/<mod>/<ref>.wav
  ByName modImage;      // /mods/<id>/image.png
};

struct StaticSite {
  std::filesystem::path resources;  // holds ui/ and fallback.html
  MediaResolvers media;
};

// Open-ended ranges ("bytes=N-") answer at most this many bytes.
inline constexpr std::uint64_t kMaxOpenRange = 8'000'000;

// The reply for a static path, or nothing when the path is not one (the
// route table answers then).
std::optional<HTTPResponse> staticFile(const HTTPRequest& request, const StaticSite& site);

// One file as 200, 206, 416 or 404. Only regular files are served.
HTTPResponse serve(const std::filesystem::path& file, const HTTPRequest& request);

// Content type by the file's extension.
std::string mime(const std::filesystem::path& file);

}  // namespace ondrel::api
