#pragma once
// Style previews: a built-in phrase rendered offline through a stored style
// into the previews folder, cached by a key of the resolved style, the
// phrase and the mod's version. The player's device set-up does not enter a
// preview, and neither does the program build: a new build reuses them.
// Any thread (HTTP connection queues); the render runs on the render pool.

#include <filesystem>
#include <string>

#include "takes/render/style_render.h"

namespace ondrel {

class RenderPool;

class Previews {
 public:
  struct Result {
    std::filesystem::path file;
    double seconds = 0;   // phrase length + 0.3 s
    bool cached = false;  // the file was there before this request
  };

  Previews(RenderServices services, std::filesystem::path folder);

  // "scale" and "ballad" render those phrases; anything else the demo.
  // Throws CoreError "không có bản sax này" for an unknown style, "dòng sax
  // của style này chưa có bộ âm" when its mod is missing or not ready, and
  // passes bank and render errors on.
  Result preview(const std::string& id, const std::string& phrase);

  // The phrase actually rendered for a requested one.
  static std::string phraseName(const std::string& requested);

 private:
  RenderServices services_;
  std::filesystem::path folder_;
};

}  // namespace ondrel
