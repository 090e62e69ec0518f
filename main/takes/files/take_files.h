#pragma once
// Takes once made: the listings of recordings and captures, the files of one
// take, and what the player does with a take - open it in the default
// application, hand it to the sharing hook, rename it, move it to the Trash
// and bring the last trashed take back. Every file of a take moves together.
//
// A take is named by a kind and a name: kind "capture" is a capture's base
// name in <recordings>/captures, every other kind a recording's WAV file name
// (extension included) in <recordings>. Names that are empty or hold "/" or
// ".." are no take.
//
// Threads: any (HTTP connection queues); the undo memory is guarded by its
// own lock; opening and revealing run on the main thread through Desktop.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "takes/trash/trash.h"

namespace ondrel {

class AudioHost;
class ChangeLog;
class Desktop;
class MidiManager;

// Longest new name of a rename, in user-perceived characters.
inline constexpr std::size_t kRenameMaxChars = 120;

// A rename's refusal when another take holds the new name (the route's 409).
inline constexpr const char* kTakeNameTaken = "đã có bản thu tên này";

// A new take name typed by the player: the take-name characters and control
// characters removed, white space trimmed, runs of dots made one, no dot at
// either end, and one ".wav" ending (any case) removed. May be empty.
std::string cleanRenameName(std::string_view to);

class TakeFiles {
 public:
  // Hands take files to the desktop's sharing (the shell's); `rect` is the
  // client's anchor, passed on unchanged.
  using ShareHook = std::function<void(const std::vector<std::filesystem::path>& files, const Json& rect)>;

  struct Services {
    const AudioHost& audio;
    const MidiManager& midi;
    ChangeLog& log;
    Desktop& desktop;
    Trash trash;
    std::filesystem::path recordings;
    std::filesystem::path previews;
  };

  explicit TakeFiles(Services services);

  std::filesystem::path capturesDir() const { return s_.recordings / "captures"; }

  // {folder, recordings: [{name, url, file, seconds, bytes, created}]}, newest first.
  Json recordingsJSON() const;
  // {folder, captures: [{name, midi, audio, settings, created}]}, newest first.
  Json capturesJSON() const;

  // The take's existing files: a capture's WAV, MIDI log, settings and
  // performance log; a recording's WAV and performance log.
  std::vector<std::filesystem::path> takeFiles(const std::string& kind, const std::string& name) const;
  // Whether one of the files is being written by a running take.
  bool takeBusy(const std::vector<std::filesystem::path>& files) const;

  // Opens the take's audio and waits for the desktop's answer (not on the
  // main thread): {ok: false, error} when no program opened it.
  Json openTake(const std::string& kind, const std::string& name);
  Json shareTake(const std::string& kind, const std::string& name, const Json& rect);
  Json renameTake(const std::string& kind, const std::string& name, const std::string& to, const std::string& source);
  Json trashTake(const std::string& kind, const std::string& name, const std::string& source);
  Json undoTrash(const std::string& source);

  // The files behind /recordings/<name> and /previews/<name>.
  std::optional<std::filesystem::path> recordingPath(const std::string& name) const;
  std::optional<std::filesystem::path> previewPath(const std::string& name) const;

  // Installed by the shell when it has a window; absent when headless.
  void setShareHook(ShareHook hook);

 private:
  Services s_;
  mutable std::mutex lock_;  // the two below
  ShareHook shareHook_;
  std::vector<TrashedFile> lastTrashed_;
};

// The name under /recordings/ for a URL path: "/recordings/" + name,
// percent-encoded.
std::string recordingMediaURL(const std::string& name);

}  // namespace ondrel
