#pragma once
// Names of the render caches. Previews, replays and A/B renders are WAV files
// whose names carry a hash of everything that decides their sound, so an
// existing file of a name is the finished render and is served again. Pure
// functions, callable from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"

namespace ondrel {

// The file-safe form of a capture name, style id, mod id or reference id:
// ASCII letters, digits, "_" and "-" stay, every other Unicode scalar value
// becomes one "_"; at most 60 characters.
std::string token(std::string_view text);

// FNV-1a 64 over the UTF-8 bytes of each part, each part closed by the unit
// separator 0x1f, then over `data` (no separator), in lowercase base 36.
std::string fnv(const std::vector<std::string>& parts, std::optional<std::string_view> data = std::nullopt);

// Lowercase base 36, most significant digit first, "0" for zero.
std::string base36(unsigned long long v);

// The modification time of the running executable in whole seconds since
// 1970 ("0" when it cannot be read). Computed once per process.
const std::string& buildTag();

// Items "key=value" sorted by key and joined with ",": numbers in their
// shortest exact text, texts unchanged, true/false as such, anything else as
// compact JSON. Not an object, or an empty one: the empty text.
std::string valueText(const Json& values);

}  // namespace ondrel
