#pragma once
// Writing a whole buffer to a file descriptor, through short writes and
// interruptions. Any thread; blocks on the disk.

#include <cstddef>
#include <string_view>

namespace ondrel {

// The bytes written before a failure (a full disk, say): all of them on success.
std::size_t writeAll(int fd, std::string_view bytes);

}  // namespace ondrel
