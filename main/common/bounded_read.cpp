#include "common/bounded_read.h"

#include <system_error>

#include "common/read_file.h"

namespace ondrel {

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit) {
  // The common reader refuses what is not a regular file and checks the cap;
  // here only a file past the cap reads as nothing.
  try {
    return readFileBytes(path, limit);
  } catch (const std::system_error& e) {
    if (e.code() == make_error_code(FileReadError::tooLarge)) return std::nullopt;
    throw;
  }
}

}  // namespace ondrel
