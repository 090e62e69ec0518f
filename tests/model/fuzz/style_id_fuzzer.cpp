// Any bytes as a style name give an id that is valid UTF-8 and a usable file
// name, within the length limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/grapheme.h"
#include "model/style_id.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string id = ondrel::styleIdBase(name);
  check(!id.empty());
  check(ondrel::validUtf8(id) == id);
  check(ondrel::validStyleID(id));
  check(id.find('.') == std::string::npos);
  check(id.size() <= 200);
  const auto clusters = ondrel::graphemes(id);
  check(clusters.size() <= 48);
  for (std::string_view c : clusters) {
    if (c == "-") continue;
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(c.data(), static_cast<int32_t>(c.size())));
    check((U_GET_GC_MASK(s.char32At(0)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0);
  }
  return 0;
}
