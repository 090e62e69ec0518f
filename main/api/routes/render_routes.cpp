// POST /api/profiles/preview and /api/styles/preview, GET /api/ab/references,
// POST /api/ab/render. Renders run on the request's thread for as long as
// they take; the render pool and the cache files keep two requests for one
// file from rendering it twice.

#include "api/routes/render_routes.h"

#include <system_error>

#include "api/routes/core_route.h"
#include "common/url_path.h"
#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "core/app_core.h"
#include "model/json_format.h"
#include "model/style_store.h"
#include "takes/cache/cache_names.h"

namespace ondrel::api {

namespace fs = std::filesystem;

namespace {

// Letters, digits and "-._~" stay; every other byte becomes %XX.
}  // namespace

Renders::Renders(AppCore& core)
    : previews(RenderServices{*core.mods(), core.styles(), core.banks()}, core.paths().previews()),
      ab(RenderServices{*core.mods(), core.styles(), core.banks()}, core.paths().replays(),
         AbCompare::Active{[&core] { return core.activeModId(); }, [&core] { return core.activeStyleId(); }},
         buildTag()) {}

void addRenderRoutes(CoreRoutes& routes, std::shared_ptr<Renders> renders) {
  const auto preview = [renders](AppCore&, const RouteInput& in) {
    const auto id = in.string("id");
    if (!id) return HTTPResponse::error("cần id");
    const Previews::Result result = renders->previews.preview(*id, in.string("phrase").value_or("demo"));
    const std::string name = result.file.filename().string();
    // Style ids from imports may hold "#", "?", "%" or spaces.
    return okReply({{"url", "/previews/" + percentEncodePath(name)},
                    {"file", result.file.string()},
                    {"seconds", jnum(result.seconds, 10)}});
  };
  routes.post("/api/profiles/preview", preview);
  routes.post("/api/styles/preview", preview);

  routes.get("/api/ab/references", [renders](AppCore&, const RouteInput& in) {
    return HTTPResponse::json(renders->ab.abReferencesJSON(in.query("mod")));
  });

  routes.post("/api/ab/render", [renders](AppCore&, const RouteInput& in) {
    const auto reference = in.string("reference");
    if (!reference) return HTTPResponse::error("cần reference");
    return HTTPResponse::json(renders->ab.abRender(in.string("mod"), *reference, in.string("style"), in.client));
  });
}

}  // namespace ondrel::api
