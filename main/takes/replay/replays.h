#pragma once
// Capture replay: a MIDI capture rendered offline through one to eight
// stored styles, or as played through the settings saved with it, each into
// a cached WAV file of the replays folder. Styles of one request render side
// by side on the render pool. Also the capture list of the replay screen,
// the export of one render, and the resolvers of the "/replays/" and
// "/captures/" routes.
// Any thread (HTTP connection queues); the live settings are only read.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "takes/render/style_render.h"

namespace ondrel {

class ChangeLog;

class Replays {
 public:
  static constexpr std::size_t kMaxStyles = 8;
  static constexpr double kLeadIn = 0.5;      // kept before the first message when trimming
  static constexpr double kTail = 2.5;        // after the last message
  static constexpr double kMaxSeconds = 900;  // longest render

  struct Folders {
    std::filesystem::path captures;
    std::filesystem::path replays;
    std::filesystem::path exports;
  };

  struct Hooks {
    // The live settings with the device keys (when a capture saved none).
    std::function<Json()> liveValues;
    // The file-name stem of an exported file from free text, with a fallback.
    std::function<std::string(const std::string& text, const std::string& fallback)> safeName;
  };

  // `buildTag` enters every render key (the program build by default).
  Replays(RenderServices services, ChangeLog& log, Folders folders, Hooks hooks, std::string buildTag);

  // {folder, captures}: every capture log, newest first.
  Json capturesListJSON() const;

  // Renders (or finds) the capture through each style in request order;
  // "@capture" stands for the capture as played. Throws CoreError for the
  // request's own faults and passes reading, bank and render errors on; the
  // earliest failing style in request order decides, renders finished
  // before it stay cached.
  Json replayRender(const std::string& capture, const std::vector<std::string>& styles, bool trim,
                    const std::string& source);

  // One style, trimmed, copied into the exports folder under a new name.
  Json replayExport(const std::string& capture, const std::string& style, const std::string& source);

  std::optional<std::filesystem::path> replayFilePath(std::string_view name) const;
  std::optional<std::filesystem::path> captureAudioPath(std::string_view name) const;

 private:
  RenderServices services_;
  ChangeLog& log_;
  Folders folders_;
  Hooks hooks_;
  std::string buildTag_;
};

}  // namespace ondrel
