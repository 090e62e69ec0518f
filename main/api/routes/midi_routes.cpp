// The MIDI routes: the MIDI document, source selection and rescans (made on
// the main thread while the request waits) and the Bluetooth pairing hook.

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/routes/core_route.h"
#include "common/json_read.h"
#include "common/main_queue.h"
#include "common/numbers.h"
#include "core/app_core.h"
#include "host/midi/midi_manager.h"

namespace ondrel::api {

namespace {

// Runs `work` on the main thread and waits for its answer. Only this
// connection's thread waits; the main thread never waits for it. A task the
// queue drops unrun (the program ending) answers as a broken promise.
Json onMainThread(AppCore& core, std::function<Json()> work) {
  auto answer = std::make_shared<std::promise<Json>>();
  std::future<Json> reply = answer->get_future();
  core.mainQueue().post([answer, work = std::move(work)] {
    try {
      answer->set_value(work());
    } catch (...) {
      answer->set_exception(std::current_exception());
    }
  });
  return reply.get();
}

// A number as its decimal text (12 and 12.0 both "12"), a string as it is,
// anything else "auto".
std::string sourceText(const RouteInput& in) {
  const Json* source = jsonMember(in.body, "source");
  if (!source) return "auto";
  if (source->is_string()) return source->get<std::string>();
  if (source->is_number_unsigned()) return std::to_string(source->get<std::uint64_t>());
  if (source->is_number_integer()) return formatInt(source->get<std::int64_t>());
  if (source->is_number_float()) {
    const double v = source->get<double>();
    if (const auto whole = toInt64Exact(v)) return formatInt(*whole);
    return formatShortest(v);
  }
  return "auto";
}

}  // namespace

void addMidiRoutes(CoreRoutes& routes) {
  routes.get("/api/midi/sources", [](AppCore& core, const RouteInput&) { return HTTPResponse::json(core.midiJSON()); });

  routes.post("/api/midi/select", [](AppCore& core, const RouteInput& in) {
    const std::string text = sourceText(in);
    const Json midi = onMainThread(core, [&core, text]() -> Json {
      if (!core.midi().select(text)) return nullptr;
      return core.midiJSON();
    });
    if (midi.is_null()) return HTTPResponse::error("không có nguồn MIDI này", 404);
    return okReply({{"midi", midi}});
  });

  routes.post("/api/midi/rescan", [](AppCore& core, const RouteInput&) {
    const Json midi = onMainThread(core, [&core]() -> Json {
      core.midi().refresh();
      return core.midiJSON();
    });
    return okReply({{"midi", midi}});
  });

  routes.post("/api/midi/bluetooth", [](AppCore& core, const RouteInput&) {
    // On the main thread, without waiting: the reply goes out at once.
    if (!core.openBluetooth) return HTTPResponse::json(Json{{"ok", false}});
    core.mainQueue().post([hook = core.openBluetooth] { hook(); });
    return HTTPResponse::json(Json{{"ok", true}});
  });
}

}  // namespace ondrel::api
