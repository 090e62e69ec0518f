#pragma once
// Share packages: one capture (its MIDI log and settings, not its audio)
// with the styles it should be heard through, as one JSON file
// (<name>.pemblo-share.json, format 1) another player imports into their
// captures folder and styles.
//
// Threads: any (HTTP connection queues); nothing here keeps state.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "model/style_files.h"

namespace ondrel {

inline constexpr std::size_t kShareMaxStyles = 8;
inline constexpr std::size_t kShareMaxLines = 500'000;

// Why a package is refused; nothing of it is written then.
inline constexpr const char* kShareEmpty = "gói chia sẻ không có capture hay style nào";
inline constexpr const char* kShareBadLine = "capture có dòng không hợp lệ";
inline constexpr const char* kShareEmptyCapture = "capture trong gói không có tín hiệu MIDI nào";
inline constexpr const char* kShareBadStyles = "style trong gói không hợp lệ";

struct SharePackageServices {
  StyleFileServices styles;
  std::filesystem::path captures;  // <recordings>/captures
};

struct ShareLine {
  double t = 0;
  std::vector<std::uint8_t> bytes;
};

// The package's line rule: an object with `t` a finite number not below 0
// and `bytes` an array of 1 to 3 numbers, each 0-255 as an integer.
std::optional<ShareLine> shareLine(const Json& line);

// Packs the capture `capture` with the first 8 of `styles` into a new file in
// the exports folder. {ok, file, name, styles, messages}. Throws CoreError
// ("không có capture '…'", "capture quá lớn", kCaptureHasNoMessages for a
// capture with no message to pack), the style export's error or the
// system's.
Json shareExport(const SharePackageServices& s, const std::string& capture, const std::vector<std::string>& styles,
                 const std::string& source);

// Imports a package: its first 8 styles as new user styles, then its capture
// under "<name> (nhận)". {ok, capture, styles, ignored}. Every style and
// every line is checked first: throws CoreError with the first failed check
// (a package with neither a capture nor a style, a capture with no lines or
// a line that is no capture line, styles that are not objects), or the error
// of a failed write, and then nothing of the package is kept.
Json shareImport(const SharePackageServices& s, const Json& package, const std::string& source);

}  // namespace ondrel
