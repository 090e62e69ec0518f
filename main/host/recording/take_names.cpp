/*
 * Builds the base name of a take from the player's text, or from the clock when that text leaves
 * nothing, and derives file names from the base. Cleaning works in a fixed order: unwanted bytes
 * go first, then the ends are tidied, then the length is cut, then the ends are tidied again.
 * Nothing is kept between calls.
 */
#include "host/recording/take_names.h"

#include <ctime>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "common/numbers.h"

namespace ondrel {
namespace {

// Takes an unsigned byte because the bytes of multi-byte UTF-8 characters are 0x80 and above: as
// negative chars they would pass the `< 0x20` test and be removed.
bool removedFromName(unsigned char c) {
  switch (c) {
    case '/': case '\\': case ':': case '?': case '*': case '"': case '<': case '>': case '|':
      return true;
    default:
      // A NUL would cut the path short at the system call; other controls
      // (line breaks, tabs, escapes) have no place in a file name.
      return c < 0x20 || c == 0x7f;
  }
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The longest prefix of whole grapheme clusters within both limits.
std::size_t cutLength(std::string_view s) {
  if (s.size() <= kTakeNameMaxChars) return s.size();  // ASCII-sized: at most that many clusters
  // ICU calls do nothing once the status holds a failure, so one check after the whole chain is
  // enough.
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> textGuard(text, &utext_close);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
  // Declared after the text guard, so the iterator is closed before the text it reads.
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> itGuard(it, &ubrk_close);
  if (U_SUCCESS(status)) ubrk_setUText(it, text, &status);
  if (U_FAILURE(status)) {
    // Without ICU's help cut at a code-point boundary by bytes alone.
    std::size_t n = std::min(s.size(), kTakeNameMaxBytes);
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
  }
  std::size_t kept = 0;
  std::size_t clusters = 0;
  // Over UTF-8 text the boundaries are byte offsets. A cluster is kept whole or not at all: with
  // boundaries at 198 and 202 bytes the cut falls at 198.
  for (int32_t end = ubrk_next(it); end != UBRK_DONE; end = ubrk_next(it)) {
    const auto bytes = static_cast<std::size_t>(end);
    if (bytes > kTakeNameMaxBytes || ++clusters > kTakeNameMaxChars) break;
    kept = bytes;
  }
  return kept;
}

std::string twoDigits(int v) {
  std::string s = formatInt(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string tidyNameDots(std::string name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == '.' && (out.empty() || out.back() == '.')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string cleanTakeName(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (char c : name) {
    if (!removedFromName(static_cast<unsigned char>(c))) kept.push_back(c);
  }
  // Spaces and dots at the ends until neither is left: " . a ." -> "a".
  const auto tidyEnds = [](std::string s) {
    // Each pass can only shorten the text, so the loop ends. For " . a ." the first pass leaves "
    // a ", the second "a", and the third finds nothing to change.
    for (std::string before; s != before;) {
      before = s;
      s = tidyNameDots(std::string(trimSpaces(s)));
    }
    return s;
  };
  std::string tidy = tidyEnds(std::move(kept));
  // The cut may fall just behind a space or a dot, which would then end the name, hence the second
  // tidying.
  return tidyEnds(tidy.substr(0, cutLength(tidy)));
}

std::string defaultTakeName(std::chrono::system_clock::time_point now, std::string_view prefix) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  std::string year = formatInt(local.tm_year + 1900);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return std::string(prefix) + year + "-" + twoDigits(local.tm_mon + 1) + "-" + twoDigits(local.tm_mday) + "_" +
         twoDigits(local.tm_hour) + "-" + twoDigits(local.tm_min) + "-" + twoDigits(local.tm_sec);
}

std::string takeBaseName(const std::optional<std::string>& name, std::chrono::system_clock::time_point now,
                         std::string_view prefix) {
  // A missing name and one that cleans to nothing, such as "...", both end in the dated default.
  std::string base = cleanTakeName(name.value_or(std::string()));
  return base.empty() ? defaultTakeName(now, prefix) : base;
}

std::string takeFileName(std::string_view base, int attempt) {
  std::string name(base);
  if (attempt >= 2) name += "-" + formatInt(attempt);
  return name + ".wav";
}

std::filesystem::path performancePathFor(const std::filesystem::path& take) {
  std::filesystem::path p = take;
  // Only the last extension is replaced: "a.b.wav" gives "a.b.performance.json".
  p.replace_extension(".performance.json");
  return p;
}

}  // namespace ondrel
