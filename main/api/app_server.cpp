#include "api/app_server.h"

#include "api/http_server.h"
#include "api/routes/core_routes.h"
#include "api/routes/render_routes.h"
#include "core/app_core.h"
#include "model/json_format.h"
#include "takes/files/file_facts.h"
#include "takes/replay/replays.h"
#include "takes/takes.h"

namespace ondrel::api {

std::shared_ptr<ApiServer> makeApiServer(AppCore& core) {
  const std::weak_ptr<AppCore> weak = core.weak_from_this();
  ServerOptions options;
  options.port = core.opts().port;
  options.testMode = core.opts().test;
  options.infoFile = core.paths().serverInfo();
  options.site.resources = core.resourceDir();
  options.timestamp = [] { return iso8601Now(); };

  auto renders = std::make_shared<Renders>(core);
  MediaResolvers& media = options.site.media;
  media.preview = [folder = core.paths().previews()](const std::string& name) { return wavFileIn(folder, name); };
  // Takes and replays through the controller, held for the request.
  media.recording = [weak](const std::string& name) -> std::optional<std::filesystem::path> {
    const auto held = weak.lock();
    return held ? held->takes().files().recordingPath(name) : std::nullopt;
  };
  media.captureAudio = [weak](const std::string& name) -> std::optional<std::filesystem::path> {
    const auto held = weak.lock();
    return held ? held->replays().captureAudioPath(name) : std::nullopt;
  };
  media.replay = [weak](const std::string& name) -> std::optional<std::filesystem::path> {
    const auto held = weak.lock();
    return held ? held->replays().replayFilePath(name) : std::nullopt;
  };
  media.referenceAudio = [renders](const std::string& mod, const std::string& ref) {
    return renders->ab.referenceAudioPath(mod, ref);
  };
  media.modImage = [renders](const std::string& id) { return renders->ab.modImagePath(id); };

  ServerHooks hooks;
  auto table = std::make_shared<const RouteTable>(coreRoutes(weak, renders));
  hooks.route = [table](const HTTPRequest& request) { return table->dispatch(request); };
  // Not held: the tick must never be the controller's last owner (its
  // release would stop the tick from the tick's own thread). The server
  // belongs to the controller, which stops it first when it goes.
  hooks.live = [&core](bool spectrum, bool takeMeters) { return core.liveJSON(spectrum, takeMeters); };
  return std::make_shared<HTTPServer>(std::move(options), std::move(hooks));
}

}  // namespace ondrel::api
