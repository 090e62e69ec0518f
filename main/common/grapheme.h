#pragma once
// Text measured as the user sees it: lengths and cuts in user-perceived
// characters (extended grapheme clusters, ICU), so a limit of 60 characters
// never splits "é" written as e + accent or a Korean syllable. Any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

// The clusters of a UTF-8 text, in order (ill-formed bytes count as their own
// clusters and are kept as they are).
std::vector<std::string_view> graphemes(std::string_view utf8);

std::size_t graphemeCount(std::string_view utf8);

// The first `count` clusters (all of them when the text is shorter).
std::string_view graphemePrefix(std::string_view utf8, std::size_t count);

// The longest run of whole clusters from the start within `maxBytes` bytes.
std::string_view graphemePrefixBytes(std::string_view utf8, std::size_t maxBytes);

}  // namespace ondrel
