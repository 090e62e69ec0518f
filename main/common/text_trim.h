#pragma once
// Trimming white space from both ends of UTF-8 text as users expect of a
// name field: ASCII space and tab and the Unicode spaces (U+00A0, U+1680,
// U+2000-U+200A, U+202F, U+205F, U+3000); with `lineBreaks` also line feed,
// carriage return, U+000B, U+000C, U+0085, U+2028 and U+2029.

#include <string_view>

namespace ondrel {

std::string_view trimWhitespace(std::string_view text, bool lineBreaks);

}  // namespace ondrel
