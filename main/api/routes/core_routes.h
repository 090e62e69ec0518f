#pragma once
// The route table of the JSON API over the controller. The controller is
// held weakly and locked for each request, so a request holds it for its
// whole duration; once it is gone, requests answer 404.
//
// Connection threads; see route_table.h.

#include <memory>

#include "api/routes/route_table.h"

namespace ondrel {
class AppCore;
}

namespace ondrel::api {

struct Renders;

// `renders` serve the preview and A/B routes.
RouteTable coreRoutes(std::weak_ptr<AppCore> core, std::shared_ptr<Renders> renders);

}  // namespace ondrel::api
