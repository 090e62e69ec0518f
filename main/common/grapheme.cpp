/*
 * Splits UTF-8 text at ICU's character boundaries and returns views into the caller's bytes, so
 * the text must outlive the results. Counting and both prefix cuts go through graphemes, which
 * walks its own clone of one shared break iterator. validUtf8 stands apart: it repairs text by a
 * round trip through UTF-16 and returns an owned string.
 */
#include "common/grapheme.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace ondrel {

std::string validUtf8(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

namespace {
// One iterator made once (ICU loads its rules then) and cloned per use: the
// load happens inside a guarded static, which every thread sees finished.
const icu::BreakIterator* prototype() {
  static const std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A failed load stays null for the life of the process, as the static is not made again;
    // graphemes then cuts byte by byte.
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return it.get();
}
}  // namespace

std::vector<std::string_view> graphemes(std::string_view utf8) {
  std::vector<std::string_view> out;
  if (utf8.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  const icu::BreakIterator* proto = prototype();
  std::unique_ptr<icu::BreakIterator> it(proto ? proto->clone() : nullptr);
  // A missing prototype or failed clone joins the same status, so one test below picks the
  // fallback.
  if (!it) status = U_MISSING_RESOURCE_ERROR;
  if (U_SUCCESS(status)) it->setText(text, status);
  if (U_FAILURE(status)) {
    // Without break data every byte stands alone; never expected in practice.
    for (std::size_t i = 0; i < utf8.size(); ++i) out.push_back(utf8.substr(i, 1));
  } else {
    // Boundaries are byte offsets into the UTF-8 text. For e, U+0301 and x, next gives 3 and then
    // 4: pieces of 3 bytes and 1 byte.
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
      out.push_back(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  utext_close(text);
  return out;
}

std::size_t graphemeCount(std::string_view utf8) { return graphemes(utf8).size(); }

std::string_view graphemePrefix(std::string_view utf8, std::size_t count) {
  auto parts = graphemes(utf8);
  if (parts.size() <= count) return utf8;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) bytes += parts[i].size();
  return utf8.substr(0, bytes);
}

std::string_view graphemePrefixBytes(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8;
  std::size_t bytes = 0;
  for (auto part : graphemes(utf8)) {
    // With clusters of 1, 3 and 1 bytes and maxBytes 3, the second would make 4, so the cut is
    // after 1 byte. A first cluster that is too long gives an empty view.
    if (bytes + part.size() > maxBytes) break;
    bytes += part.size();
  }
  return utf8.substr(0, bytes);
}

}  // namespace ondrel
