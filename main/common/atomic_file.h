#pragma once
// User data is written atomically: a temporary file in the same folder, fsync,
// then rename over the target, so a crash leaves the old or the new file, never
// a torn one.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/read_file.h"  // readFile, the reading side

namespace ondrel {

// Throws std::system_error on failure, naming the target (never the
// temporary); the target is untouched then. The file
// is created with `mode` (less the process umask) before its first byte is
// written, so a private file is never readable by others, not even briefly.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

// The same for a file that must be new: false, and nothing written, when
// something exists at `target` (also when it appears meanwhile).
bool writeNewFileAtomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

// Whether `name` is the temporary name these writers write first
// (".<target name>.<8 hex digits>.tmp"), held locked while written.
bool isAtomicWriteTemporary(std::string_view name);

// rename(2) that fails with EEXIST instead of replacing an existing `to`.
// Throws std::system_error.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Why a write failed, in the player's words ("ổ đĩa đã đầy"): for the
// messages that say what could not be saved. A system error is named by its
// code, anything else by its text.
std::string whyNotWritten(const std::exception& e);

// Removes a file that is no longer wanted (a partial download, a half-made
// take); a file already gone or that cannot be removed is left as it is.
void removeQuietly(const std::filesystem::path& path) noexcept;

}  // namespace ondrel
