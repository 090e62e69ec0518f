/*
 * Builds the take components from one set of services and forwards capture lookups and share
 * packages to free functions. Those calls are written with ondrel:: because the member of the same
 * name would otherwise hide the function.
 */
#include "takes/takes.h"

#include "common/json_read.h"
#include "model/paths.h"

namespace ondrel {

// share_ gets its own captures path while the lookups below ask control_; both must name one
// folder.
Takes::Takes(Services s)
    : share_{StyleFileServices{s.styles, s.catalog, s.log, s.paths.exports(), s.styleWriteLock},
             s.paths.recordings() / "captures"},
      control_(TakeControl::Services{s.audio, s.midi, s.cfg, s.log, s.paths.recordings(), s.activeIds}),
      files_(TakeFiles::Services{s.audio, s.midi, s.log, s.desktop, std::move(s.trash), s.paths.recordings(),
                                 s.paths.previews()}) {}

std::optional<std::filesystem::path> Takes::capturePath(const std::string& name) const {
  return ondrel::capturePath(capturesDir(), name);
}

std::optional<Json> Takes::captureSettings(const std::string& name) const {
  return ondrel::captureSettings(capturesDir(), name);
}

Json Takes::shareExport(const std::string& capture, const std::vector<std::string>& styles,
                        const std::string& source) {
  return ondrel::shareExport(share_, capture, styles, source);
}

Json Takes::shareImport(const Json& package, const std::string& source) {
  return ondrel::shareImport(share_, package, source);
}

}  // namespace ondrel
