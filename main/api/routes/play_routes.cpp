// Playing without an instrument: POST /api/play, /api/events and /api/panic.
// None waits for sound: the scheduler's own thread feeds the engine.

#include "api/routes/core_route.h"
#include "common/json_read.h"
#include "core/app_core.h"
#include "host/scheduler/scheduler.h"

namespace ondrel::api {

void addPlayRoutes(CoreRoutes& routes) {
  routes.post("/api/play", [](AppCore& core, const RouteInput& in) {
    core.play(in.body);
    return okReply();
  });

  routes.post("/api/events", [](AppCore& core, const RouteInput& in) {
    // An array of event objects, at least one.
    const Json* events = in.array("events");
    const bool usable = events && !events->empty() &&
                        std::all_of(events->begin(), events->end(), [](const Json& e) { return e.is_object(); });
    if (!usable) return HTTPResponse::error("cần events");
    // A list that cannot be timed is refused whole (EventListError, 400);
    // what was pending keeps playing.
    core.scheduler().play(*events);
    return okReply({{"count", events->size()}});
  });

  routes.post("/api/panic", [](AppCore& core, const RouteInput&) {
    core.panic();
    return okReply();
  });
}

}  // namespace ondrel::api
