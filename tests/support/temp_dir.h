#pragma once
// A fresh folder under the system's temporary folder, removed with the
// object, and the one way tests write and read back a file's bytes.

#include <filesystem>
#include <string>
#include <string_view>

namespace ondrel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

  // Writes a file (creating folders on the way) and returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `file` as they are, replacing it and creating its
// folders on the way; throws std::runtime_error when it cannot.
void writeBytes(const std::filesystem::path& file, std::string_view bytes);

// The bytes of `file` as they are ("" when it cannot be read).
std::string fileBytes(const std::filesystem::path& file);

// The generated resource folder of the build (built-in sound packages, rooms).
std::filesystem::path builtResources();

}  // namespace ondrel::testing
