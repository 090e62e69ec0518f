/*
 * Confines the paths of a mod to its folder and checks image headers and ids. ModManifest::inside
 * first judges the path as text, then staysInsideMod resolves symbolic links on disk and judges
 * the real location, a step that trusted links skip. Both comparisons rest on startsBelow, which
 * expects text prepared by normalText.
 */
#include "content/mods/mod_paths.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "common/atomic_file.h"
#include "content/mods/mod_manifest.h"

namespace ondrel {
namespace fs = std::filesystem;

namespace {

// Lexically normal form without a trailing separator ("/a/b/" -> "/a/b").
std::string normalText(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The separator after the prefix is tested so that "/mods/alto2/x" does not count as below
// "/mods/alto". The folder itself is not below itself.
bool startsBelow(const std::string& candidate, const std::string& folder) {
  // The root keeps its separator in normalText, so the general test would look for a second one
  // and refuse everything.
  if (folder == "/") return candidate.size() > 1 && candidate.front() == '/';
  return candidate.size() > folder.size() + 1 && candidate.compare(0, folder.size(), folder) == 0 &&
         candidate[folder.size()] == '/';
}

}  // namespace

bool staysInsideMod(const fs::path& dir, const fs::path& path, ModLinks links) {
  if (links == ModLinks::trusted) return true;
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist, so a missing file can still be
  // judged. An error while resolving counts as outside.
  fs::path realDir = fs::weakly_canonical(dir, ec);
  if (ec) return false;
  fs::path realPath = fs::weakly_canonical(path, ec);
  if (ec) return false;
  return startsBelow(normalText(realPath), normalText(realDir));
}

std::optional<std::string> readModFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return readFile(path);
}

std::optional<fs::path> ModManifest::inside(const fs::path& dir, const Json& value, ModLinks links) {
  if (!value.is_string()) return std::nullopt;
  const std::string& rel = value.get_ref<const std::string&>();
  // Two dots are refused anywhere, even in "a..b.wav". A plain "." gets past this test but
  // normalises to the folder itself, which startsBelow refuses.
  if (rel.empty() || rel.front() == '/' || rel.find("..") != std::string::npos ||
      rel.find('\0') != std::string::npos)
    return std::nullopt;
  std::string folder = normalText(dir);
  std::string candidate = normalText(fs::path(folder) / rel);
  if (!startsBelow(candidate, folder)) return std::nullopt;
  // A symbolic link inside the mod must not lead out of it.
  if (!staysInsideMod(dir, candidate, links)) return std::nullopt;
  return fs::path(candidate);
}

std::optional<std::pair<std::int64_t, std::int64_t>> ModManifest::pngSize(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // These bytes reach exactly to the end of the height, read from offset 20; a shorter file is
  // refused.
  std::array<unsigned char, 24> b{};
  in.read(reinterpret_cast<char*>(b.data()), b.size());
  if (in.gcount() < static_cast<std::streamsize>(b.size())) return std::nullopt;
  static constexpr std::array<unsigned char, 8> kSignature{137, 80, 78, 71, 13, 10, 26, 10};
  if (!std::equal(kSignature.begin(), kSignature.end(), b.begin())) return std::nullopt;
  // Big-endian: the bytes 0, 0, 1, 44 give 300. Widening to unsigned before the shift keeps a high
  // first byte from overflowing into the sign, so the result is never negative, though it may be
  // 0.
  auto be32 = [&](size_t at) {
    return static_cast<std::int64_t>((std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                     (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]});
  };
  // The size is read from the first chunk, which must be a 13-byte IHDR;
  // any other chunk there holds no size to trust.
  static constexpr std::array<unsigned char, 4> kIhdr{'I', 'H', 'D', 'R'};
  if (be32(8) != 13 || !std::equal(kIhdr.begin(), kIhdr.end(), b.begin() + 12)) return std::nullopt;
  const std::int64_t width = be32(16), height = be32(20);
  return std::pair{width, height};
}

// Without "." and "/" an id is always a single plain path component, and it can go into a URL
// unescaped, as summary() does.
bool ModManifest::validID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

}  // namespace ondrel
