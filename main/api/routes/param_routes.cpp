// GET and POST /api/params, POST /api/params/reset.

#include "api/routes/core_route.h"
#include "common/json_read.h"
#include "core/app_core.h"

namespace ondrel::api {

void addParamRoutes(CoreRoutes& routes) {
  routes.get("/api/params", [](AppCore& core, const RouteInput&) { return HTTPResponse::json(core.paramsJSON()); });

  routes.post("/api/params", [](AppCore& core, const RouteInput& in) {
    // The `values` object, or the whole body when there is none.
    const Json* values = in.object("values");
    return HTTPResponse::json(core.setParams(values ? *values : in.body, in.client));
  });

  routes.post("/api/params/reset", [](AppCore& core, const RouteInput& in) {
    // An empty list resets every key of the active style, like no list.
    auto keys = in.strings("keys");
    if (keys && keys->empty()) keys.reset();
    core.resetParams(keys, in.client);
    return okReply();
  });
}

}  // namespace ondrel::api
