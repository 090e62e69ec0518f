// GET /api/log: the change log after an entry id.

#include "api/routes/core_route.h"
#include "common/numbers.h"
#include "core/app_core.h"

namespace ondrel::api {

void addLogRoutes(CoreRoutes& routes) {
  routes.get("/api/log", [](AppCore& core, const RouteInput& in) {
    // A decimal integer; anything else reads as 0, the whole log.
    const auto since = in.query("since");
    const std::int64_t after = since ? parseInt(*since).value_or(0) : 0;
    return HTTPResponse::json(core.log().since(after));
  });
}

}  // namespace ondrel::api
