#pragma once
// One fuzz input stands for a mod folder named "m": its manifest, its cover
// image and the image's sidecar, in this order, separated by kSeparator. A
// missing section means a missing file.

#include <array>
#include <string_view>

namespace ondrel::fuzz {

inline constexpr std::string_view kSeparator = "\n--8<--\n";
inline constexpr std::array<const char*, 3> kModFiles = {"manifest.json", "image.png", "image.json"};

}  // namespace ondrel::fuzz
