#pragma once
// UTF-8 checks for bytes that arrive from outside (request heads, file names):
// text we serve or compare must be valid UTF-8, and bytes that are not are
// replaced, never passed on.

#include <string>
#include <string_view>

namespace ondrel {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace ondrel
