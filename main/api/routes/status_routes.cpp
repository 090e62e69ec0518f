// The status documents: GET /api/info, /api/state and /api/live.

#include "api/routes/core_route.h"
#include "core/app_core.h"

namespace ondrel::api {

void addStatusRoutes(CoreRoutes& routes) {
  routes.get("/api/info", [](AppCore& core, const RouteInput&) { return HTTPResponse::json(core.infoJSON()); });
  routes.get("/api/state", [](AppCore& core, const RouteInput&) { return HTTPResponse::json(core.stateJSON()); });
  // The meters of the last event-stream tick: only the stream moves them on.
  routes.get("/api/live", [](AppCore& core, const RouteInput& in) {
    return HTTPResponse::json(core.liveJSON(in.queryFlag("spectrum"), false));
  });
}

}  // namespace ondrel::api
