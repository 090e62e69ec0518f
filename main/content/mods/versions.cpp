/*
 * Compares dotted versions by number, so "1.10" ranks above "1.9". compareVersions lets
 * versionNumbers split both strings into 64-bit values and walks the two lists in step. pieceValue
 * reads ASCII pieces directly and turns to ICU, through leadingNumericRun, only for the rest.
 */
#include "content/mods/versions.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace ondrel {
namespace {

// The leading run of user-perceived characters whose first code point Unicode
// gives a numeric type (digits of any script, fractions, Roman numerals…).
std::u16string leadingNumericRun(std::string_view piece) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  // The first call only measures the length, so a buffer overflow is its expected status. Invalid
  // bytes become U+FFFD, which is not numeric and ends the run.
  u_strFromUTF8WithSub(nullptr, 0, &len, piece.data(), static_cast<int32_t>(piece.size()),
                       0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string text(static_cast<size_t>(len), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(text.data(), len, nullptr, piece.data(), static_cast<int32_t>(piece.size()),
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};

  status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", text.data(), len, &status);
  if (U_FAILURE(status)) return {};
  int32_t end = 0;
  for (int32_t start = ubrk_first(it), next = ubrk_next(it); next != UBRK_DONE;
       start = next, next = ubrk_next(it)) {
    UChar32 c;
    int32_t i = start;
    U16_NEXT(text.data(), i, len, c);
    // Only the first code point decides, so a digit with a combining accent stays in the run;
    // pieceValue then finds the accent and returns 0.
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
    end = next;
  }
  ubrk_close(it);
  return text.substr(0, static_cast<size_t>(end));
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::int64_t pieceValue(std::string_view piece) {
  std::u16string run;
  if (isAscii(piece)) {
    // No ASCII character but the digits is numeric, and none joins a digit.
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      run.push_back(static_cast<char16_t>(c));
    }
  } else {
    run = leadingNumericRun(piece);
  }
  if (run.empty()) return 0;
  std::int64_t v = 0;
  for (char16_t c : run) {
    if (c < u'0' || c > u'9') return 0;
    int d = c - u'0';
    // Tested before multiplying, since signed overflow is undefined. A number that is too large
    // counts as 0, not as the maximum.
    if (v > (INT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::int64_t> versionNumbers(std::string_view s) {
  std::vector<std::int64_t> out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t dot = s.find('.', pos);
    if (dot == std::string_view::npos) dot = s.size();
    // Skipping empty pieces makes "1..2" and "1.2." equal to "1.2".
    if (dot > pos) out.push_back(pieceValue(s.substr(pos, dot - pos)));
    pos = dot + 1;
  }
  return out;
}

}  // namespace

// A result of 0 does not mean equal text: "1", "1.0" and "1.0beta" all compare equal.
int compareVersions(std::string_view a, std::string_view b) {
  auto x = versionNumbers(a);
  auto y = versionNumbers(b);
  size_t n = std::max(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    std::int64_t p = i < x.size() ? x[i] : 0;
    std::int64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  return 0;
}

}  // namespace ondrel
