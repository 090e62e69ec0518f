#pragma once
// A/B comparison: a mod's reference phrase rendered through a style of the
// same mod, set beside the reference recording with a timbre score. Renders
// are cached in the replays folder under a key of the mod, the reference,
// the style, the reference settings, the program build and the events file's
// bytes. Also lists a mod's references and resolves the files the "/refs/"
// and "/mods/" routes serve.
// Any thread (HTTP connection queues); renders run on the render pool.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json_read.h"
#include "takes/render/style_render.h"

namespace ondrel {

class AbCompare {
 public:
  // The controller's active mod and style ids, read when a request names none.
  struct Active {
    std::function<std::string()> modId;
    std::function<std::string()> styleID;
  };

  // `buildTag` enters every render key (the program build by default).
  AbCompare(RenderServices services, std::filesystem::path replays, Active active, std::string buildTag);

  // {mod, references}: the mod's reference entries with their "/refs/" urls.
  Json abReferencesJSON(const std::optional<std::string>& mod) const;

  // Renders (or finds) the comparison and scores it. Throws CoreError for an
  // unknown mod, reference or style, a broken events file, and passes read,
  // parse, conversion, bank and render errors on.
  Json abRender(const std::optional<std::string>& mod, const std::string& ref,
                const std::optional<std::string>& style, const std::string& source);

  std::optional<std::filesystem::path> referenceAudioPath(const std::string& mod, const std::string& ref) const;
  std::optional<std::filesystem::path> modImagePath(const std::string& id) const;

  // The reference settings a file's "settings" overwrite key by key.
  static Json defaultReferenceSettings();

 private:
  RenderServices services_;
  std::filesystem::path replays_;
  Active active_;
  std::string buildTag_;
};

}  // namespace ondrel
