#include "model/style_id.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/grapheme.h"

namespace ondrel {

bool validStyleID(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

namespace {

constexpr std::size_t kMaxClusters = 48;
// Room for "-<n>.json" and a temporary name's prefix and suffix within a
// 255-byte file name.
constexpr std::size_t kMaxBytes = 200;

struct Normalizers {
  const icu::Normalizer2* nfd = nullptr;
  const icu::Normalizer2* nfc = nullptr;
};

// Fetched once inside a guarded static, so every thread sees ICU's lazy
// set-up finished.
const Normalizers& normalizers() {
  static const Normalizers n = [] {
    UErrorCode status = U_ZERO_ERROR;
    Normalizers made{icu::Normalizer2::getNFDInstance(status), icu::Normalizer2::getNFCInstance(status)};
    if (U_FAILURE(status)) made = {};
    return made;
  }();
  return n;
}

// Case- and diacritic-free lower-case text.
std::string fold(std::string_view name) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  s.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x0111)), icu::UnicodeString(u'd'));
  s.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x0110)), icu::UnicodeString(u'D'));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = normalizers().nfd;
  const icu::Normalizer2* nfc = normalizers().nfc;
  if (!nfd || !nfc) return "";
  icu::UnicodeString decomposed = nfd->normalize(s, status);
  icu::UnicodeString bare;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  icu::UnicodeString composed = nfc->normalize(bare, status);
  if (U_FAILURE(status)) return "";
  composed.foldCase(U_FOLD_CASE_DEFAULT);
  composed.toLower(icu::Locale::getRoot());
  std::string out;
  composed.toUTF8String(out);
  return out;
}

bool startsWithLetterOrNumber(std::string_view cluster) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(cluster.data(), static_cast<int32_t>(cluster.size())));
  if (s.isEmpty()) return false;
  const UChar32 c = s.char32At(0);
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Every cluster that does not start with a letter or number becomes "-";
// runs of "-" collapse, none at either end.
std::string dashOthers(std::string_view text) {
  std::string out;
  bool pendingDash = false;
  for (std::string_view cluster : graphemes(text)) {
    if (!startsWithLetterOrNumber(cluster)) {
      pendingDash = !out.empty();
      continue;
    }
    if (pendingDash) out += '-';
    pendingDash = false;
    out += cluster;
  }
  return out;
}

}  // namespace

std::string styleIdBase(std::string_view name) {
  std::string text = dashOthers(fold(name));
  // A kept cluster may join the "-" before it into one cluster (a Thai vowel
  // sign is a letter that extends what precedes it): repeat until stable.
  for (int i = 0; i < 4; ++i) {
    std::string again = dashOthers(text);
    if (again == text) break;
    text = std::move(again);
  }
  std::string base(graphemePrefixBytes(graphemePrefix(text, kMaxClusters), kMaxBytes));
  return base.empty() ? "ban-sax" : base;
}

}  // namespace ondrel
