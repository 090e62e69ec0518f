#pragma once
// One fuzz input stands for a whole bank folder: the files below, in this
// order, separated by kBankSeparator. A missing section means a missing file.

#include <array>
#include <string_view>

namespace ondrel::fuzz {

inline constexpr std::string_view kBankSeparator = "\n--8<--\n";
inline constexpr std::array<const char*, 6> kBankFiles = {
    "bank.json", "bank.f32", "vibrato.json", "vibrato_alt.json", "noises.json", "noises.f32"};

}  // namespace ondrel::fuzz
