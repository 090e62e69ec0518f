#pragma once
// Percent-encoding of text for the path of a URL: media URLs of takes and
// renders, and the Path lines of the Trash. Letters, digits and
// "-._~!$&'()*+,;=:@/" stay; every other byte becomes %XX (upper-case hex),
// so a name in any script or with spaces makes one valid path.

#include <string>
#include <string_view>

namespace ondrel {

std::string percentEncodePath(std::string_view text);

}  // namespace ondrel
