#pragma once
// Whole-file reads of files that come from users and downloads. Only regular
// files are read (a FIFO, a device or a folder is refused at once instead of
// blocking or reading for ever), opened without blocking, and each kind of
// file has a size cap, so a hostile or broken file cannot exhaust memory.
//
// Any thread; nothing is shared.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/float_buffer.h"

namespace ondrel {

// Size caps by kind of file.
inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kMaxJsonDocumentBytes = 8 * kMiB;   // bank.json, noises.json, vibrato, manifests, state
inline constexpr std::uint64_t kMaxEventListBytes = 128 * kMiB;    // an event list (about 2 million events)
inline constexpr std::uint64_t kMaxNoiseSampleBytes = 256 * kMiB;  // noises.f32
inline constexpr std::uint64_t kMaxBankSampleBytes = 4096 * kMiB;  // bank.f32

// Errors of this reader beside the system's own (std::generic_category).
enum class FileReadError { notRegular = 1, tooLarge = 2 };
const std::error_category& fileReadCategory() noexcept;
inline std::error_code make_error_code(FileReadError e) noexcept { return {static_cast<int>(e), fileReadCategory()}; }

// The bytes of a regular file of at most `maxBytes`. Throws std::system_error
// naming the path: the system's reason, or a FileReadError.
std::string readFileBytes(const std::filesystem::path& path, std::uint64_t maxBytes = kMaxJsonDocumentBytes);

// The same, with nothing for any failure.
std::optional<std::string> readFile(const std::filesystem::path& path, std::uint64_t maxBytes = kMaxJsonDocumentBytes);

// Raw little-endian 32-bit floats: byte count / 4 values, up to 3 trailing
// bytes ignored. Read straight into the buffer (banks can be large). Throws
// like readFileBytes.
FloatBuffer readFloatFile(const std::filesystem::path& path, std::uint64_t maxBytes);

}  // namespace ondrel

template <>
struct std::is_error_code_enum<ondrel::FileReadError> : std::true_type {};
