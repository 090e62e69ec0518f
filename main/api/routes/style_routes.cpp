// The style routes: /api/profiles (the older vocabulary) and /api/styles
// share their handlers, which differ only in the document a style is served
// as and the key of the reply that holds it.

#include <functional>
#include <string>

#include "api/routes/core_route.h"
#include "common/json_read.h"
#include "core/app_core.h"
#include "model/style_store.h"

namespace ondrel::api {

namespace {

// What sets one route family apart from the other. The shared handlers hold their own copy,
// because the objects in addStyleRoutes are gone by the time a request arrives.
struct Family {
  std::string prefix;  // "/api/profiles" or "/api/styles"
  std::string key;     // the reply's key for one style
  // The flag is passed on to the serializer: true for get, create and update, false for save.
  std::function<Json(AppCore&, const Style&, bool full)> document;
};

// The style's document with its resolved values; 404 for a missing or unknown id.
HTTPResponse styleWithResolved(const Family& family, AppCore& core, const RouteInput& in) {
  const auto id = in.query("id");
  if (!id) return HTTPResponse::notFound();
  const auto style = core.styles().get(*id);
  if (!style) return HTTPResponse::notFound();
  // The family's document comes first and "resolved" is added to it, so a member of that name in
  // the document would be replaced.
  Json doc = family.document(core, *style, true);
  const ResolvedStyle resolved = core.styles().resolved(*style);
  doc["resolved"] = {{"params", resolved.params}, {"options", resolved.options}};
  return HTTPResponse::json(doc);
}

// Adds five routes under the family's prefix, for example "/api/styles/get". Each family needs a
// prefix of its own, since the route table throws when a method and path are added twice.
void addShared(CoreRoutes& routes, const Family& family) {
  routes.get(family.prefix + "/get",
             [family](AppCore& core, const RouteInput& in) { return styleWithResolved(family, core, in); });

  routes.post(family.prefix + "/create", [family](AppCore& core, const RouteInput& in) {
    // The body goes on whole and no key of it is checked here. The reply is made from the returned
    // Style, not from what the client sent.
    const Style style = core.createStyle(in.body, in.client);
    return okReply({{family.key, family.document(core, style, true)}});
  });

  routes.post(family.prefix + "/update", [family](AppCore& core, const RouteInput& in) {
    const Style style = core.updateStyle(in.body, in.client);
    return okReply({{family.key, family.document(core, style, true)}});
  });

  routes.post(family.prefix + "/save", [family](AppCore& core, const RouteInput& in) {
    // Like create and update, but the reply carries the document with the full flag off.
    const Style style = core.saveCurrent(in.body, in.client);
    return okReply({{family.key, family.document(core, style, false)}});
  });

  routes.post(family.prefix + "/delete", [](AppCore& core, const RouteInput& in) {
    // The id comes from the body here, while get reads it from the query. An id that is not a
    // string counts as missing.
    const auto id = in.string("id");
    if (!id) return HTTPResponse::error("cần id");
    core.deleteStyle(*id, in.client);
    return okReply();
  });
}

}  // namespace

void addStyleRoutes(CoreRoutes& routes) {
  // A profile document comes from the style alone; a style document is made by the core, which is
  // why the function takes both.
  const Family profiles{"/api/profiles", "profile",
                        [](AppCore&, const Style& p, bool full) { return p.json(full); }};
  const Family styles{"/api/styles", "style",
                      [](AppCore& core, const Style& p, bool full) { return core.styleJSON(p, full); }};
  addShared(routes, profiles);
  addShared(routes, styles);

  routes.get("/api/profiles", [](AppCore& core, const RouteInput& in) {
    // On only for "all=1"; "all=true" counts as off.
    return HTTPResponse::json(core.profilesRouteJSON(in.queryFlag("all")));
  });

  // A style that is there but cannot be selected (its bank does not load)
  // answers its own reason, as the style route does.
  routes.post(
      "/api/profiles/select",
      [](AppCore& core, const RouteInput& in) {
        const auto id = in.string("id");
        // The id is tested first, so trySelectStyle is not called without one. A missing id and a
        // false result share this 404.
        if (!id || !core.trySelectStyle(*id, in.client)) return HTTPResponse::error("không có bản sax này", 404);
        return okReply({{"profile", core.styleRef()}});
      },
      409);

  routes.get("/api/styles", [](AppCore& core, const RouteInput& in) {
    // Without a "mod" key the core receives an empty optional, not an empty string.
    return HTTPResponse::json(core.stylesJSON(in.query("mod")));
  });

  routes.post(
      "/api/styles/select",
      [](AppCore& core, const RouteInput& in) {
        const auto id = in.string("id");
        if (!id) return HTTPResponse::error("cần id");
        core.selectStyle(*id, in.client);
        // Read after the selection, so the reply gives the state it left behind. The style sits
        // under "profile" on this route too.
        return okReply({{"mod", core.modRef()}, {"profile", core.styleRef()}});
      },
      409);

  routes.post("/api/styles/duplicate", [](AppCore& core, const RouteInput& in) {
    const auto id = in.string("id");
    if (!id) return HTTPResponse::error("cần id");
    // The name is optional and is handed on as absent when the body has none.
    const Style style = core.duplicateStyle(*id, in.string("name"), in.client);
    // Selecting takes a JSON true; a missing key or the string "true" leaves the selection alone.
    if (in.boolean("select").value_or(false)) {
      // The new style exists whatever its selection does.
      try {
        core.selectStyle(style.id, in.client);
      } catch (const std::exception&) {
      }
    }
    // Sent whether or not the selection worked, and it describes the copy, not the active style.
    return okReply({{"style", core.styleJSON(style, true)}});
  });

  routes.post("/api/styles/export", [](AppCore& core, const RouteInput& in) {
    const auto id = in.string("id");
    if (!id) return HTTPResponse::error("cần id");
    // "write" counts as true unless the body holds a JSON false.
    return okReply({{"style", core.exportStyle(*id, in.boolean("write").value_or(true))}});
  });

  routes.post("/api/styles/import", [](AppCore& core, const RouteInput& in) {
    // Must be a JSON object; style content sent as a string gets the error below.
    const Json* data = in.object("data");
    if (!data) return HTTPResponse::error("cần data (nội dung file style)");
    const ImportedStyle imported = core.importStyle(*data, in.client);
    // Returns what the import reported as ignored next to the new style, so the client can show
    // it.
    return okReply({{"style", core.styleJSON(imported.style, true)}, {"ignored", imported.ignored}});
  });
}

void addModRoutes(CoreRoutes& routes) {
  routes.get("/api/mods", [](AppCore& core, const RouteInput&) { return HTTPResponse::json(core.modsJSON()); });

  routes.get("/api/mods/get", [](AppCore& core, const RouteInput& in) {
    const auto id = in.query("id");
    if (!id) return HTTPResponse::notFound();
    const auto mod = core.mods()->get(*id);
    if (!mod) return HTTPResponse::notFound();
    Json doc = mod->summary();
    // Starts as an array, so a mod without styles answers [] and not null.
    Json list = Json::array();
    // These entries use the document with the full flag off, in the order forMod gives them.
    for (const Style& style : core.styles().forMod(*id)) list.push_back(core.styleJSON(style, false));
    doc["styles"] = std::move(list);
    return HTTPResponse::json(doc);
  });

  routes.post(
      "/api/mods/select",
      [](AppCore& core, const RouteInput& in) {
        const auto id = in.string("id");
        if (!id) return HTTPResponse::error("cần id");
        // A `style` of another type is no style: the mod's remembered, default or first.
        core.selectMod(*id, in.string("style"), in.client);
        // Read after selectMod, so the client learns which style became active even when it named
        // none.
        return okReply({{"mod", core.modRef()}, {"profile", core.styleRef()}});
      },
      409);
}

}  // namespace ondrel::api
