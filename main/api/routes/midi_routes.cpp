// The MIDI routes: the MIDI document and the Bluetooth pairing hook.

#include "api/routes/core_route.h"
#include "common/main_queue.h"
#include "core/controller/app_core.h"

namespace ondrel::api {

void addMidiRoutes(CoreRoutes& routes) {
  routes.get("/api/midi/sources", [](AppCore& core, const RouteInput&) { return HTTPResponse::json(core.midiJSON()); });

  routes.post("/api/midi/bluetooth", [](AppCore& core, const RouteInput&) {
    // On the main thread, without waiting: the reply goes out at once.
    if (!core.openBluetooth) return HTTPResponse::json(Json{{"ok", false}});
    core.mainQueue().post([hook = core.openBluetooth] { hook(); });
    return HTTPResponse::json(Json{{"ok", true}});
  });
}

}  // namespace ondrel::api
