#pragma once
// Offline renders on request: style previews and A/B comparison, made from
// the controller's catalog, styles and bank cache, and the files their
// replies name (previews, A/B renders, reference recordings, mod images).
//
// Built on the main thread with the server; used on connection threads
// while a request holds the controller, which owns the services.

#include <filesystem>
#include <optional>
#include <string>

#include "takes/compare/ab_compare.h"
#include "takes/preview/previews.h"

namespace ondrel {
class AppCore;
}

namespace ondrel::api {

struct Renders {
  explicit Renders(AppCore& core);

  Previews previews;
  AbCompare ab;
};

}  // namespace ondrel::api
