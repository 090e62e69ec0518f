/*
 * Strips white space from both ends of UTF-8 text by moving the bounds of the view, without
 * copying, so the result is valid only as long as the caller's bytes. spaceAt recognises one
 * character, and both loops in trimWhitespace repeat it.
 */
#include "common/text_trim.h"

namespace ondrel {

namespace {

// Bytes of the white space character starting at `i`, or 0.
std::size_t spaceAt(std::string_view s, std::size_t i, bool lineBreaks) {
  // Past the end this yields 0, so a cut-off sequence matches nothing.
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c == ' ' || c == '\t') return 1;
  if (lineBreaks && (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C)) return 1;
  if (c == 0xC2 && (b(i + 1) == 0xA0 || (lineBreaks && b(i + 1) == 0x85))) return 2;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned d = b(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xAF || (lineBreaks && (d == 0xA8 || d == 0xA9))) return 3;
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;
  return 0;
}

}  // namespace

std::string_view trimWhitespace(std::string_view text, bool lineBreaks) {
  for (std::size_t n; !text.empty() && (n = spaceAt(text, 0, lineBreaks)) > 0;) text.remove_prefix(n);
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      // The length must equal n: for " a", n = 2 finds a 1-byte space, so the a stays.
      if (spaceAt(text, text.size() - n, lineBreaks) == n) {
        text.remove_suffix(n);
        cut = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace ondrel
