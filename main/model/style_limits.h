#pragma once
// How much of a style's texts is kept, counted in user-perceived characters,
// and how many tags: one definition for import, editing and copies. The
// build writes them into `mcp/style_limits.json` beside the agent script
// from these lines, so keep each a plain
// `inline constexpr std::size_t name = number;`.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/grapheme.h"

namespace ondrel::style_limits {

inline constexpr std::size_t nameChars = 60;
inline constexpr std::size_t descriptionChars = 500;
inline constexpr std::size_t notesChars = 2000;
inline constexpr std::size_t tagCount = 12;
inline constexpr std::size_t tagChars = 30;

// The first `chars` user-perceived characters of `text`.
inline std::string cut(std::string_view text, std::size_t chars) { return std::string(graphemePrefix(text, chars)); }

}  // namespace ondrel::style_limits
