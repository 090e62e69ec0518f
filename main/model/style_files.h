#pragma once
// Styles as files that leave the program and come back: the exported style
// document (<name>.pemblo-style.json, format 1) and its import as a new user
// style, and the two file-name helpers every export into the exports folder
// uses (style files, share packages, replay exports).
//
// Threads: any. Export only reads the store and the catalog; import chooses
// the id and stores the style under the style-write lock.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "model/style.h"

namespace ondrel {

class ChangeLog;
class ModCatalog;
class StyleStore;

inline constexpr const char* APP_VERSION = "1.1";

// What the style file operations work over.
struct StyleFileServices {
  StyleStore& store;
  const ModCatalog& catalog;
  ChangeLog& log;
  std::filesystem::path exports;  // Paths.exports
  // Held while a new style's id is chosen and the style stored (the lock of
  // every style write), so concurrent imports of one name get two ids.
  std::mutex& styleWriteLock;
};

// A file-name stem from free text: the take-name characters, line breaks,
// tabs and every control character removed, horizontal white space trimmed,
// the first 80 characters kept, cut to whole characters within 200 bytes.
// Empty or beginning with "." gives `fallback`, cleaned the same way, or
// "export" when that too is empty. Never holds "/" nor is "." or "..".
std::string safeName(std::string_view name, std::string_view fallback);

// The first of folder/<base><ext>, folder/<base>-2<ext>, -3 … at which
// nothing exists. Nothing is created.
std::filesystem::path uniqueFile(const std::filesystem::path& folder, std::string_view base, std::string_view ext);

// Writes `bytes` as a new file named as by uniqueFile, created exclusively
// (atomically, never replacing a file that appeared meanwhile: the next
// number is taken then). Returns its path; throws the system's error.
std::filesystem::path writeUniqueFile(const std::filesystem::path& folder, std::string_view base,
                                      std::string_view ext, std::string_view bytes);

// The exported style document of a stored style; with `write` also written
// into the exports folder, and `file` added. Throws CoreError
// "không có style này" or the system's error.
Json exportStyle(const StyleFileServices& s, std::string_view id, bool write);

struct ImportedStyle {
  Style style;
  std::vector<std::string> ignored;  // sorted
};

// The checks of an imported style's own fields: name (1–60 characters once
// trimmed), description and notes (texts), tags (texts), params (at most 400,
// known ones numbers) and options (at most 50, known ones valid choices).
// Throws CoreError with the first failed check's message. Gives the style
// they make (texts and tags cut, parameters clamped; no id, mod or creation)
// and the keys it ignored. Styles that arrive from elsewhere pass these too.
ImportedStyle checkStyleFields(const Json& doc);

// Stores an exported style document as a new user style ("import") and logs
// it. Throws CoreError with the first failed check's message; nothing is
// stored or logged then.
ImportedStyle importStyle(const StyleFileServices& s, const Json& doc, const std::string& source);

// The three steps of importStyle, for imports of several styles that store
// none unless every one passes: the checks alone (the style without its id;
// reads only, throws like importStyle), the storing (the id is chosen then;
// throws the store's error, nothing stored), and the change-log line.
ImportedStyle checkImportedStyle(const StyleFileServices& s, const Json& doc);
void storeImportedStyle(const StyleFileServices& s, ImportedStyle& checked);
void logImportedStyle(const StyleFileServices& s, const ImportedStyle& stored, const std::string& source);

}  // namespace ondrel
