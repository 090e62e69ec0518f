#pragma once
// The one version comparison of the system: dotted numbers, missing parts 0.

#include <string_view>

namespace ondrel {

// -1 when a is lower than b, 0 when equal, 1 when higher. Pieces are split at
// "." (empty pieces dropped); each piece counts by its leading run of numeric
// characters, which only gives a value when it is plain ASCII digits that fit
// 64 bits ("2beta" is 2, "rc1" is 0, "1½" is 0). Invalid UTF-8 reads as
// non-numeric.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace ondrel
