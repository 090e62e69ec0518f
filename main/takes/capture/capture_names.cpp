/*
 * Finds a base name for a new capture by trying numbers upwards until none of the capture's files
 * occupies it. Nothing is created or reserved here.
 */
#include "takes/capture/capture_names.h"

#include "common/numbers.h"

namespace ondrel {

std::string numberedBase(std::string_view base, int n) {
  std::string out(base);
  if (n >= 2) out += "-" + formatInt(n);
  return out;
}

bool captureBaseFree(const std::filesystem::path& dir, std::string_view base) {
  for (const auto suffix : kCaptureSuffixes) {
    std::error_code ec;
    // A dangling link or an unreadable entry still takes the name.
    const auto st = std::filesystem::symlink_status(dir / (std::string(base) + std::string(suffix)), ec);
    // For a free name the lookup normally reports "no such file", so that error alone is let
    // through.
    if (std::filesystem::exists(st) || (ec && ec != std::errc::no_such_file_or_directory)) return false;
  }
  return true;
}

int firstFreeCaptureNumber(const std::filesystem::path& dir, std::string_view base, int from) {
  int n = from;
  while (!captureBaseFree(dir, numberedBase(base, n))) ++n;
  return n;
}

}  // namespace ondrel
