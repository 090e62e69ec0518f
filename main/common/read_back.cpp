/*
 * Loads a JSON object from a file and moves a file it cannot use out of the way, so its content is
 * kept. readJsonObjectFile sorts the outcome into a document, a missing file or a problem text.
 * readBack adds the caller's own check, and on a problem renames the file, prints one line and
 * passes that line to the report callback.
 */
#include "common/read_back.h"

#include <cerrno>
#include <ctime>
#include <iostream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/numbers.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

std::string readProblem(const std::system_error& e) {
  const std::error_code code = e.code();
  if (code.category() == fileReadCategory()) return code.message();
  if (code == std::errc::is_a_directory) return "là một thư mục";
  return "không đọc được: " + code.message();
}

// yyyy-MM-dd_HH-mm-ss in local time, as take names are dated.
std::string localStamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // Fills our own struct; localtime would share a static one between threads.
  localtime_r(&secs, &tm);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &tm);
  return std::string(text, n);
}

// The first free "<name>.unreadable-<stamp>[-n]" beside `file`, moved to
// without replacing anything; the system's error when the move fails.
fs::path moveAside(const fs::path& file, std::chrono::system_clock::time_point now) {
  const std::string base = file.filename().string() + ".unreadable-" + localStamp(now);
  for (int n = 1;; ++n) {
    const fs::path target = file.parent_path() / (n == 1 ? base : base + "-" + formatInt(n));
    try {
      // The rename itself finds out whether the name is taken: a test beforehand could be
      // overtaken by another program. A second file within the same second gets "-2".
      renameNoReplace(file, target);
      return target;
    } catch (const std::system_error& e) {
      // Other errors, and the thousandth taken name, go up to readBack, which then reports that
      // the file stayed.
      if (e.code() != std::errc::file_exists || n >= 1000) throw;
    }
  }
}

}  // namespace

JsonFileRead readJsonObjectFile(const fs::path& file, std::uint64_t maxBytes) {
  JsonFileRead out;
  std::string text;
  try {
    text = readFileBytes(file, maxBytes);
  } catch (const std::system_error& e) {
    // not_a_directory means that a parent in the path is a plain file, so nothing can exist at
    // this path either.
    if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory) {
      out.missing = true;
    } else {
      out.problem = readProblem(e);
    }
    return out;
  }
  // Tested before parsing, so a blank file gets its own message and not a syntax error.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    out.problem = "tệp trống";
    return out;
  }
  JsonFault fault;
  auto doc = parseJson(text, &fault);
  if (!doc) {
    out.problem = fault.tooDeep ? "JSON lồng sâu quá " + formatInt(kMaxJsonDepth) + " tầng" : "không phải JSON hợp lệ";
  } else if (!doc->is_object()) {
    out.problem = "không phải một đối tượng JSON";
  } else {
    out.doc = std::move(doc);
  }
  return out;
}

ReadBack readBack(const fs::path& file, const ReadBackRules& rules) {
  JsonFileRead read = readJsonObjectFile(file, rules.maxBytes);
  ReadBack out;
  if (read.doc && rules.check) {
    // Replacing the whole result drops the document, and a refused file then takes the same path
    // as a malformed one.
    if (auto why = rules.check(*read.doc)) read = JsonFileRead{std::nullopt, false, std::move(*why)};
  }
  // A missing file leaves here too, with neither document nor problem, and nothing is printed.
  if (read.problem.empty()) {
    out.doc = std::move(read.doc);
    return out;
  }
  out.problem = std::move(read.problem);
  std::string line = "Không dùng được " + rules.what + " " + file.filename().string() + " (" + out.problem +
                     "): chương trình chạy với giá trị mặc định; ";
  try {
    // Set only when the rename worked; still empty, it tells the caller that the unusable file is
    // at its old path.
    out.movedTo = moveAside(file, rules.now());
    line += "file cũ được giữ lại thành " + out.movedTo->filename().string();
  } catch (const std::system_error& e) {
    line += "không dời được file cũ (" + e.code().message() + ") nên sẽ không ghi đè lên nó";
  }
  std::cout << "! " << line << std::endl;
  if (rules.report) rules.report(line);
  return out;
}

}  // namespace ondrel
