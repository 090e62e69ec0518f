/*
 * Turns a kind and a name into the existing files of a take and acts on them as a group. Opening,
 * sharing, renaming and trashing start from takeFiles, which also rejects unusable names; renaming
 * and trashing then ask takeBusy before they touch the disk. The listings scan the folders afresh
 * instead of keeping an index. The only state that changes is the share hook and the memory of the
 * last trashed take, both under one lock that is held just long enough to copy or swap them.
 * Failures the player can meet come back as {ok: false, error}.
 */
#include "takes/files/take_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "common/atomic_file.h"
#include "common/desktop.h"
#include "common/grapheme.h"
#include "common/json_read.h"
#include "common/text_trim.h"
#include "common/url_path.h"
#include "model/change_log.h"
#include "model/json_format.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_manager.h"
#include "host/recording/performance_log.h"
#include "host/recording/take_names.h"
#include "takes/capture/capture_names.h"
#include "takes/files/file_facts.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

Json refusal(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

constexpr const char* kNoTake = "không thấy bản thu";

// ".." is refused anywhere in the name, so "a..b" is no take either.
bool safeTakeName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

// Looks at the link itself, so a dangling symbolic link still counts as holding its name. A failed
// query counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which the bytes of non-ASCII
  // letters are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Falls back to the present time, so "created" is a string even for a file that vanished during
// the scan; the sort relies on that.
Json listingTime(const fs::path& p) {
  const auto t = fileCreated(p);
  return iso8601(t ? *t : std::chrono::system_clock::now());
}

// Newest first; the ISO strings compare as the times do.
void sortNewestFirst(Json& list) {
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return a["created"].get<std::string>() > b["created"].get<std::string>();
  });
}

// The same file (a case-only rename on a case-insensitive file system).
bool sameFile(const fs::path& a, const fs::path& b) {
  // Device and inode together identify a file; an inode number alone can repeat on another file
  // system.
  struct stat sa {}, sb {};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// When both names already lead to one file, a rename that refuses existing targets would be
// blocked by the file itself, hence the plain rename.
void moveFile(const fs::path& from, const fs::path& to) {
  if (sameFile(from, to)) {
    fs::rename(from, to);  // only the letter case changes
  } else {
    renameNoReplace(from, to);
  }
}

std::string systemMessage(const std::exception& e) {
  // The code's message leaves out the context that what() may put in front of it.
  if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) return sys->code().message();
  return e.what();
}

}  // namespace

// The order counts: forbidden characters go first, then outer white space, then stray dots, and
// only then the ending. "My:Take.WAV " becomes "MyTake.WAV" and then "MyTake". One ending is cut,
// so "x.wav.wav" keeps "x.wav".
std::string cleanRenameName(std::string_view to) {
  std::string kept;
  for (const char c : to) {
    // As signed values, UTF-8 bytes from 0x80 up would be below 0x20 and accented letters would be
    // lost.
    const auto u = static_cast<unsigned char>(c);
    if (std::string_view("/\\:?*\"<>|").find(c) != std::string_view::npos || u < 0x20 || u == 0x7f) continue;
    kept.push_back(c);
  }
  std::string name = tidyNameDots(std::string(trimWhitespace(kept, true)));
  if (name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".wav") name.resize(name.size() - 4);
  return tidyNameDots(std::move(name));
}

std::string recordingMediaURL(const std::string& name) { return "/recordings/" + percentEncodePath(name); }

TakeFiles::TakeFiles(Services services) : s_(std::move(services)) {}

void TakeFiles::setShareHook(ShareHook hook) {
  std::lock_guard lock(lock_);
  shareHook_ = std::move(hook);
}

Json TakeFiles::recordingsJSON() const {
  Json list = Json::array();
  // One snapshot serves both the recovery and the skip below, so both treat the same file as the
  // running take.
  const auto writing = s_.audio.recording().file;
  // A take a crash cut short gets its log back from its journal.
  recoverPerformanceLogs(s_.recordings, writing);
  std::error_code ec;
  // The error_code forms do not throw on file system errors: a missing folder gives an empty list,
  // and an error midway ends the scan with what was found.
  for (fs::directory_iterator it(s_.recordings, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path();
    if (lower(file.extension().string()) != ".wav") continue;
    // The running take is left out, since its length and size are still changing.
    if (writing && *writing == file) continue;
    const std::string name = file.filename().string();
    list.push_back(Json{{"name", name},
                        {"url", recordingMediaURL(name)},
                        {"file", file.string()},
                        {"seconds", jnum(audioSeconds(file), 10)},
                        {"bytes", regularFileSize(file).value_or(0)},
                        {"created", listingTime(file)}});
  }
  sortNewestFirst(list);
  return Json{{"folder", s_.recordings.string()}, {"recordings", std::move(list)}};
}

// The MIDI log decides what is a capture. The audio and settings paths are derived from its name
// without a check that those files exist.
Json TakeFiles::capturesJSON() const {
  Json list = Json::array();
  const fs::path dir = capturesDir();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(".midi.jsonl")) continue;
    // 11 is the length of ".midi.jsonl": "Solo.midi.jsonl" has 15 characters and leaves "Solo".
    const std::string name = file.substr(0, file.size() - 11);
    list.push_back(Json{{"name", name},
                        {"midi", it->path().string()},
                        {"audio", (dir / (name + ".wav")).string()},
                        {"settings", (dir / (name + ".settings.json")).string()},
                        {"created", listingTime(it->path())}});
  }
  sortNewestFirst(list);
  return Json{{"folder", dir.string()}, {"captures", std::move(list)}};
}

// Returns only files that exist, and an empty list for a bad name or no match, which callers take
// as "no such take". A recording's WAV comes first; renameTake reads the new name from that
// position.
std::vector<fs::path> TakeFiles::takeFiles(const std::string& kind, const std::string& name) const {
  std::vector<fs::path> files;
  if (!safeTakeName(name)) return files;
  if (kind == "capture") {
    for (const auto suffix : {".wav", ".midi.jsonl", ".settings.json", ".performance.json"}) {
      const fs::path p = capturesDir() / (name + suffix);
      if (present(p)) files.push_back(p);
    }
    return files;
  }
  const auto wav = recordingPath(name);
  if (!wav || lower(wav->extension().string()) != ".wav") return files;
  files.push_back(*wav);
  const fs::path perf = performancePathFor(*wav);
  if (present(perf)) files.push_back(perf);
  return files;
}

// Compares paths as text, so the files must be built from the same folder paths as the running
// take's. One match makes the whole take busy.
bool TakeFiles::takeBusy(const std::vector<fs::path>& files) const {
  const auto recording = s_.audio.recording().file;
  const auto capture = s_.midi.captureState().file;
  return std::any_of(files.begin(), files.end(),
                     [&](const fs::path& f) { return (recording && f == *recording) || (capture && f == *capture); });
}

Json TakeFiles::openTake(const std::string& kind, const std::string& name) {
  const auto files = takeFiles(kind, name);
  // A capture can exist without its WAV, so the audio is searched for rather than assumed to be
  // first.
  const auto wav = std::find_if(files.begin(), files.end(), [](const fs::path& f) { return f.extension() == ".wav"; });
  if (wav == files.end()) return refusal("không thấy file âm thanh");
  const fs::path file = *wav;
  // Blocks until the desktop calls done; an empty text means success.
  const std::string why = awaitDesktop([&](Desktop::Done done) { s_.desktop.open(file, std::move(done)); });
  if (!why.empty()) return refusal("không mở được " + file.filename().string() + ": " + why);
  return Json{{"ok", true}};
}

Json TakeFiles::shareTake(const std::string& kind, const std::string& name, const Json& rect) {
  auto files = takeFiles(kind, name);
  if (files.empty()) return refusal(kNoTake);
  ShareHook hook;
  {
    std::lock_guard lock(lock_);
    // Copied under the lock and called outside it, so a slow hook does not block others and may
    // itself install a new hook.
    hook = shareHook_;
  }
  if (!hook) return refusal("không có cửa sổ để chia sẻ");
  // The performance log stays behind; the reply names exactly the files handed over.
  std::erase_if(files, [](const fs::path& f) { return f.filename().string().ends_with(".performance.json"); });
  hook(files, rect);
  Json names = Json::array();
  for (const auto& f : files) names.push_back(f.filename().string());
  return Json{{"ok", true}, {"files", std::move(names)}};
}

Json TakeFiles::renameTake(const std::string& kind, const std::string& name, const std::string& to,
                           const std::string& source) {
  const auto files = takeFiles(kind, name);
  if (files.empty()) return refusal(kNoTake);
  if (takeBusy(files)) return refusal("bản này đang ghi");
  const std::string clean = cleanRenameName(to);
  if (clean.empty()) return refusal("tên trống");
  if (graphemeCount(clean) > kRenameMaxChars) return refusal("tên quá dài");

  const bool capture = kind == "capture";
  // Length of the part to replace. A capture's name has no ending; a recording's has a 4-character
  // one, which takeFiles has verified. "Take.wav" gives 4, so renaming to "Solo" keeps ".wav" and
  // ".performance.json" and yields "Solo.wav" and "Solo.performance.json".
  const std::size_t stem = capture ? name.size() : name.size() - 4;
  std::vector<fs::path> targets;
  for (const auto& f : files) targets.push_back(f.parent_path() / (clean + f.filename().string().substr(stem)));
  const std::string newName = capture ? clean : targets.front().filename().string();

  // An unchanged name succeeds without a move or a log entry.
  if (targets == files) return Json{{"ok", true}, {"name", newName}};
  // All targets are checked before the first move, so a known clash leaves the take untouched. A
  // target that is the file itself, as in a change of letter case, is no clash.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (targets[i] != files[i] && present(targets[i]) && !sameFile(files[i], targets[i]))
      return refusal(kTakeNameTaken);
  }
  // Declared outside the try so that the handler knows how many files were done. A name can still
  // be taken after the check above, so a move may fail.
  std::size_t moved = 0;
  try {
    for (; moved < files.size(); ++moved) {
      if (targets[moved] != files[moved]) moveFile(files[moved], targets[moved]);
    }
  } catch (const std::exception& e) {
    // Undoes the finished moves backwards: a failure at index 2 restores 1, then 0. The test comes
    // before the decrement takes effect, so the unsigned index ends cleanly at 0. Errors are
    // ignored so that the remaining files still get their turn.
    for (std::size_t i = moved; i-- > 0;) {
      std::error_code ignored;
      if (targets[i] != files[i]) fs::rename(targets[i], files[i], ignored);
    }
    return refusal("không đổi tên được: " + systemMessage(e));
  }
  s_.log.add(source, "", "Đã đổi tên " + name + " → " + newName);
  return Json{{"ok", true}, {"name", newName}};
}

Json TakeFiles::trashTake(const std::string& kind, const std::string& name, const std::string& source) {
  const auto files = takeFiles(kind, name);
  if (files.empty()) return refusal(kNoTake);
  if (takeBusy(files)) return refusal("bản này đang ghi");
  std::vector<TrashedFile> trashed;
  for (const auto& f : files) {
    try {
      trashed.push_back(s_.trash.moveToTrash(f));
    } catch (const std::exception& e) {
      return refusal("không xoá được: " + systemMessage(e));
    }
  }
  {
    std::lock_guard lock(lock_);
    // Replaces the earlier memory, so undo reaches back one take only.
    lastTrashed_ = trashed;
  }
  s_.log.add(source, "", "Đã chuyển vào Thùng rác: " + name);
  // The Trash always says where each file went.
  return Json{{"ok", true}, {"undo", true}};
}

Json TakeFiles::undoTrash(const std::string& source) {
  std::vector<TrashedFile> pairs;
  {
    std::lock_guard lock(lock_);
    // The swap empties the memory under the lock, so two undo calls at once cannot restore the
    // same files; the slower one finds nothing.
    pairs.swap(lastTrashed_);
  }
  if (pairs.empty()) return refusal("không còn gì để hoàn tác");
  bool missing = false;
  for (const auto& p : pairs) {
    // A file already back at its old place is left alone, so the restore does not run against an
    // occupied name.
    if (!present(p.from)) {
      try {
        Trash::restore(p);
      } catch (const std::exception&) {
        // Counted below: the file is still missing.
      }
    }
    // Success is judged by what is on the disk, not by the restore call, and one absent file makes
    // the whole undo a refusal.
    missing = missing || !present(p.from);
  }
  if (missing) return refusal("không lấy lại được, hãy mở Thùng rác");
  s_.log.add(source, "", "Đã lấy lại từ Thùng rác: " + pairs.front().from.filename().string());
  return Json{{"ok", true}};
}

// Accepts any extension; takeFiles adds the WAV test itself.
std::optional<fs::path> TakeFiles::recordingPath(const std::string& name) const {
  if (!safeTakeName(name)) return std::nullopt;
  const fs::path p = s_.recordings / name;
  if (!present(p)) return std::nullopt;
  return p;
}

// Same checks as recordingPath, against the previews folder.
std::optional<fs::path> TakeFiles::previewPath(const std::string& name) const {
  if (!safeTakeName(name)) return std::nullopt;
  const fs::path p = s_.previews / name;
  if (!present(p)) return std::nullopt;
  return p;
}

}  // namespace ondrel
