/*
 * Joins URL parts, turns file URLs into local paths and makes random names for temporary files and
 * generations. Joining first asks whether the URL is a file URL, because that decides whether the
 * new component is percent-encoded.
 */
#include "content/updates/content_url.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace ondrel {

namespace {

// Only `s` is lowered, so `prefix` must be given in lower case.
bool startsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the percent sign: "a%20b" becomes "a b", while a cut "a%2" or a
    // non-hex "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string percentEncodeComponent(const std::string& s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // "/" and "%" are not kept, so a component stays one path segment: "a/b" becomes "a%2Fb".
    bool keep = std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> fileURLPath(const std::string& url) {
  if (!startsWithNoCase(url, "file://")) return std::nullopt;
  std::string rest = url.substr(7);
  // Drops the nine letters of the host but keeps its slash: "localhost/srv/a%20b" gives
  // "/srv/a%20b", decoded to "/srv/a b". Any other host fails the leading slash test below.
  if (startsWithNoCase(rest, "localhost/")) rest = rest.substr(9);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return std::filesystem::path(percentDecode(rest));
}

std::string appendPathComponent(const std::string& url, const std::string& component) {
  std::string out = url;
  if (out.empty() || out.back() != '/') out += '/';
  out += fileURLPath(url) ? component : percentEncodeComponent(component);
  return out;
}

std::string newUUID() {
  if (sodium_init() < 0) throw std::runtime_error("no random source");
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // The masks fix the version and variant bits and leave the others random: 0xFF becomes 0x4F here
  // and 0xBF in the next line.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 15]);
  }
  return out;
}

}  // namespace ondrel
