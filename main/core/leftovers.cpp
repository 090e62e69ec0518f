// What a killed program left in the data folders, taken care of at start:
// the journals of takes cut short become their performance logs, and the
// temporary files of atomic writes and renders that nobody holds any more
// are removed. Another program running on the same folders keeps its own:
// its journals and temporaries stay locked while it writes them.

#include "common/atomic_file.h"
#include "common/held_file.h"
#include "core/app_core.h"
#include "host/audio_host/audio_host.h"
#include "host/recording/performance_log.h"
#include "model/paths.h"
#include "takes/render/cached_render.h"
#include "takes/takes.h"

namespace ondrel {

namespace fs = std::filesystem;

void AppCore::recoverLeftovers() {
  const fs::path captures = takes_->capturesDir();
  const auto recording = host_->recording().file;
  recoverPerformanceLogs(paths_->recordings(), recording);
  recoverPerformanceLogs(captures, recording);

  for (const fs::path& dir : {paths_->support(), paths_->styles(), paths_->support() / "Content", paths_->recordings(),
                              captures, paths_->exports(), paths_->previews(), paths_->replays()}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (isAtomicWriteTemporary(name) || isPartialRender(name)) removeIfAbandoned(it->path(), startedAt_);
    }
  }
}

}  // namespace ondrel
