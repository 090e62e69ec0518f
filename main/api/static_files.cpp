/*
 * Maps request paths to files on disk and serves them whole or as one byte range. staticFile picks
 * the file by exact path or prefix: media names go through the resolvers in the site, UI files are
 * joined below the resources folder. The chosen file then goes to serve, which opens it, works out
 * the range and hands the open descriptor to a FileSlice, so no content is read here. A path that
 * matches no prefix gives nullopt, which differs from a 404 reply.
 */
#include "api/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/numbers.h"

namespace ondrel::api {

namespace fs = std::filesystem;

namespace {

// With keepEmpty off, "a//b" gives two pieces and an empty text gives none; with it on, they give
// three and one.
std::vector<std::string> split(std::string_view s, char sep, bool keepEmpty) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    const auto piece = s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (keepEmpty || !piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// A decimal integer as a signed 64-bit value reads it: optional sign, digits.
std::optional<std::int64_t> readInt(std::string_view s) {
  // One plus sign is dropped before parseInt; a second is refused, so "++5" is no number.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.starts_with('+')) return std::nullopt;
  return parseInt(s);
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  // The error_code form returns false on a failed lookup instead of throwing.
  return fs::is_regular_file(p, ec);
}

HTTPResponse resolved(const std::optional<fs::path>& file, const HTTPRequest& request) {
  if (!file) return HTTPResponse::notFound();
  return serve(*file, request);
}

}  // namespace

std::string mime(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // Lowercases ASCII letters only, whatever the locale, so "TAKE.WAV" is served as audio/wav.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "wav") return "audio/wav";
  return "application/octet-stream";
}

HTTPResponse serve(const fs::path& file, const HTTPRequest& request) {
  // Non-blocking, so a FIFO never holds the thread; only regular files pass.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return HTTPResponse::notFound();
  struct stat st {};
  // The check uses the open descriptor, not the path, so it covers the very file that will be
  // sent.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return HTTPResponse::notFound();
  }
  // Hands the descriptor to the slice. The paths that return before making one close it
  // themselves.
  auto slice = [fd](std::uint64_t offset, std::uint64_t length) {
    return std::make_shared<const FileSlice>(fd, offset, length);
  };
  const auto size = static_cast<std::int64_t>(st.st_size);
  // Offset of the last byte, 999 for a file of 1000 bytes; held at 0 for an empty file.
  const std::int64_t last = std::max<std::int64_t>(size - 1, 0);

  HTTPResponse r;
  std::int64_t start = 0;
  std::int64_t end = last;
  const std::string* range = request.header("range");
  if (range && size > 0 && range->starts_with("bytes=")) {
    // Only the first range is answered: "bytes=0-99,200-299" sends bytes 0 to 99.
    const auto ranges = split(std::string_view(*range).substr(6), ',', false);
    const std::string first = ranges.empty() ? std::string() : ranges.front();
    const auto dash = first.find('-');
    const std::string startText = first.substr(0, dash);
    const std::optional<std::string> endText =
        dash == std::string::npos ? std::nullopt : std::optional<std::string>(first.substr(dash + 1));
    // With several dashes the second piece ends at the next one.
    std::optional<std::int64_t> second;
    if (endText) second = readInt(endText->substr(0, endText->find('-')));
    if (auto s = !startText.empty() ? readInt(startText) : std::nullopt) {
      start = *s;
      if (!second) {
        // An open range such as "bytes=0-" is cut to kMaxOpenRange bytes, and Content-Range tells
        // the client where it stopped. A start past the end skips the addition, which could
        // overflow, and fails the check below.
        end = start <= last ? std::min<std::int64_t>(last, start + static_cast<std::int64_t>(kMaxOpenRange) - 1) : last;
      } else {
        // An end past the file is cut: with 1000 bytes, "900-5000" sends 900 to 999.
        end = std::min(*second, last);
      }
    } else if (!second) {
      start = 0;
      end = last;
    } else {
      // A suffix range counts from the end: with 1000 bytes, "-500" starts at 500 and "-5000" at
      // 0. "-0" starts at 1000 and so gets 416.
      start = std::max<std::int64_t>(size - *second, 0);
      end = last;
    }
    r.status = 206;
  } else if (size == 0) {
    // An empty file has no byte to range over, so it is answered here, before the check that would
    // refuse it.
    r.headers["Content-Type"] = mime(file);
    r.file = slice(0, 0);
    return r;
  }
  // Catches a reversed range such as "500-100" and a start at or past the end. It must come before
  // the length, which is unsigned and would wrap.
  if (end < start || start >= size) {
    ::close(fd);
    HTTPResponse bad;
    bad.status = 416;
    bad.headers["Content-Range"] = "bytes */" + formatInt(size);
    return bad;
  }
  // Both ends are inclusive, so 0 to 499 is 500 bytes.
  const auto length = static_cast<std::uint64_t>(end - start + 1);
  r.headers["Content-Type"] = mime(file);
  r.headers["Accept-Ranges"] = "bytes";
  if (r.status == 206)
    r.headers["Content-Range"] = "bytes " + formatInt(start) + "-" + formatInt(end) + "/" + formatInt(size);
  r.file = slice(static_cast<std::uint64_t>(start), length);
  return r;
}

std::optional<HTTPResponse> staticFile(const HTTPRequest& request, const StaticSite& site) {
  const std::string& path = request.path;
  const auto fallback = [&] { return site.resources / "fallback.html"; };
  const auto remainderOf = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!path.starts_with(prefix)) return std::nullopt;
    return path.substr(prefix.size());
  };
  // A NUL would end the name early at open(), so the file opened could differ from the name
  // checked here.
  const bool holdsNul = path.find('\0') != std::string::npos;

  if (path == "/simple") return serve(fallback(), request);
  if (path == "/" || path == "/index.html") {
    const fs::path index = site.resources / "ui" / "index.html";
    // The fallback page stands in when the UI's index is not there.
    return serve(isRegularFile(index) ? index : fallback(), request);
  }
  const std::pair<std::string_view, const MediaResolvers::ByName*> byName[] = {
      {"/recordings/", &site.media.recording},
      {"/previews/", &site.media.preview},
      {"/replays/", &site.media.replay},
      {"/captures/", &site.media.captureAudio},
  };
  for (const auto& [prefix, resolver] : byName) {
    if (auto rest = remainderOf(prefix)) {
      // A resolver that is not set answers 404, so the path does not fall through to nullopt.
      if (holdsNul || !*resolver) return HTTPResponse::notFound();
      return resolved((*resolver)(*rest), request);
    }
  }
  if (auto rest = remainderOf("/refs/")) {
    const auto pieces = split(*rest, '/', false);
    if (holdsNul || !site.media.referenceAudio || pieces.size() != 2 || !pieces[1].ends_with(".wav"))
      return HTTPResponse::notFound();
    // The resolver gets the name without ".wav", four characters: "/refs/a/b.wav" asks for "a" and
    // "b".
    return resolved(site.media.referenceAudio(pieces[0], pieces[1].substr(0, pieces[1].size() - 4)), request);
  }
  if (auto rest = remainderOf("/mods/")) {
    // Empty pieces are kept, so a doubled slash makes three pieces and is refused.
    const auto pieces = split(*rest, '/', true);
    if (holdsNul || !site.media.modImage || pieces.size() != 2 || pieces[0].empty() || pieces[1] != "image.png")
      return HTTPResponse::notFound();
    HTTPResponse r = resolved(site.media.modImage(pieces[0]), request);
    // Only replies that carry the image may be cached, for one day; a 404 stays uncached, so an
    // image added later shows up.
    if (r.status == 200 || r.status == 206) r.headers["Cache-Control"] = "max-age=86400";
    return r;
  }
  if (auto rest = remainderOf("/ui/")) {
    // Refuses ".." anywhere in the remainder, even inside a name such as "a..b.js".
    if (holdsNul || rest->empty() || rest->find("..") != std::string::npos) return HTTPResponse::notFound();
    // Joined as text: a remainder such as "/etc/passwd" stays inside ui/.
    return serve(fs::path(site.resources.string() + "/ui/" + *rest), request);
  }
  return std::nullopt;
}

}  // namespace ondrel::api
