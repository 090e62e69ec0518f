#pragma once
// The takes service: recording and capture control, take files, capture
// reading and share packages, made from the services they use (the audio
// host, the MIDI input, the live settings, the change log, the data folders,
// the styles and the mod catalog, the desktop). The controller keeps one and
// forwards its take operations here.
//
// Threads: any; see the components for their locks.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "takes/capture/capture_reader.h"
#include "takes/control/take_control.h"
#include "takes/files/take_files.h"
#include "takes/share/share_packages.h"
#include "takes/trash/trash.h"

namespace ondrel {

class Desktop;
class ModCatalog;
class Paths;
class StyleStore;

class Takes {
 public:
  struct Services {
    AudioHost& audio;
    MidiManager& midi;
    Config& cfg;
    ChangeLog& log;
    const Paths& paths;
    StyleStore& styles;
    const ModCatalog& catalog;
    std::mutex& styleWriteLock;
    Desktop& desktop;
    std::function<TakeControl::ActiveIds()> activeIds;
    Trash trash = Trash();
  };

  explicit Takes(Services services);

  TakeControl& control() { return control_; }
  TakeFiles& files() { return files_; }

  std::filesystem::path capturesDir() const { return control_.capturesDir(); }
  std::optional<std::filesystem::path> capturePath(const std::string& name) const;
  Capture readCapture(const std::filesystem::path& url) const { return ondrel::readCapture(url); }
  std::optional<Json> captureSettings(const std::string& name) const;

  Json shareExport(const std::string& capture, const std::vector<std::string>& styles, const std::string& source);
  Json shareImport(const Json& package, const std::string& source);

 private:
  SharePackageServices share_;
  TakeControl control_;
  TakeFiles files_;
};

}  // namespace ondrel
