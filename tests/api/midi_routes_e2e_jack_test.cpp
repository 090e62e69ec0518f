// The MIDI and playing routes inside the real program outside test mode (test
// mode starts no MIDI input and mutes the output), over a private JACK server:
// a wind controller played by the test is selected by its id as a number or
// as text, by "auto" and refused when unknown; a rescan finds a source that
// came back; and events posted over the API are heard on the program's output.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "support/http_client.h"
#include "support/jack_audio_recorder.h"
#include "support/jack_midi_harness.h"
#include "support/program_suite.h"
#include "support/wait_until.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::JackAudioRecorder;
using testing::JackMidiHarness;
using testing::JackServer;
using testing::OndrelProcess;
using testing::requestText;
using testing::roundTrip;
using testing::TempDir;
using testing::waitUntil;

class MidiRoutes : public testing::ProgramSuite<MidiRoutes> {
 public:
  static void prepare(const TempDir& data, const JackServer& jack, OndrelProcess::Launch& launch) {
    jack.makeDefault();
    // The controller is there before the program starts, so "auto" finds it.
    lumaro = std::make_unique<JackMidiHarness>(jack.name(), "Lumaro");
    launch.test = false;
    launch.dataDir = data.path();
    launch.env["ONDREL_MIDI_BACKEND"] = "jack";
  }
  static void release() { lumaro.reset(); }

 protected:
  HttpReply call(const std::string& method, const std::string& path, const std::string& body = {}) {
    const std::uint16_t port = program->port();
    return roundTrip(port, requestText(method, path, port, method == "POST" && body.empty() ? "{}" : body), 30s);
  }
  static Json doc(const HttpReply& r) { return parseJson(r.body).value_or(Json()); }

  // The id of the listed source whose name starts with `client`, or null.
  static Json sourceId(const Json& midi, const std::string& client) {
    for (const Json& s : midi.value("sources", Json::array()))
      if (s.value("name", "").starts_with(client + ":")) return s["id"];
    return nullptr;
  }
  Json midi() { return doc(call("GET", "/api/midi/sources")); }

  // The sections of the one test below, which share a program start.
  void selectionAndRescan();
  void eventsHeard();

  static inline std::unique_ptr<JackMidiHarness> lumaro;
};

void MidiRoutes::selectionAndRescan() {
  ASSERT_TRUE(waitUntil([&] { return midi()["connected"].is_object(); })) << midi();
  const Json id = sourceId(midi(), "Lumaro");
  ASSERT_TRUE(id.is_number_integer()) << midi();
  EXPECT_EQ(midi()["connected"]["id"], id);
  const std::string digits = id.dump();

  struct Case {
    std::string body;
    int status;
    std::string mode;  // read back through GET /api/midi/sources
  };
  const std::vector<Case> cases = {
      {R"({"source":)" + digits + "}", 200, "manual"},
      {"{}", 200, "auto"},
      {R"({"source":")" + digits + R"("})", 200, "manual"},
      {R"({"source":null})", 200, "auto"},
      {R"({"source":)" + digits + ".0}", 200, "manual"},
      {R"({"source":"nobody"})", 404, "manual"},
      {R"({"source":)" + digits + ".5}", 404, "manual"},
      {R"({"source":"off"})", 200, "off"},
      {R"({"source":"Lumaro:out"})", 200, "manual"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpReply r = call("POST", "/api/midi/select", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    const Json reply = doc(r);
    if (c.status == 404) {
      EXPECT_EQ(reply, (Json{{"ok", false}, {"error", "không có nguồn MIDI này"}}));
    } else {
      EXPECT_EQ(reply["ok"], true);
      EXPECT_EQ(reply["midi"]["mode"], c.mode);
      EXPECT_EQ(reply["midi"]["selected"], c.mode == "manual" ? id : Json(nullptr));
      EXPECT_EQ(reply["midi"]["connected"].is_object(), c.mode != "off") << reply;
    }
    EXPECT_EQ(midi()["mode"], c.mode);
  }

  // The controller's port goes and comes back: a rescan connects it again.
  ASSERT_EQ(call("POST", "/api/midi/select", R"({"source":"auto"})").status, 200);
  lumaro->removeOutPort();
  ASSERT_TRUE(waitUntil([&] { return sourceId(midi(), "Lumaro").is_null(); })) << midi();
  lumaro->addOutPort();
  ASSERT_TRUE(waitUntil([&] { return !sourceId(midi(), "Lumaro").is_null(); })) << midi();
  const Json rescanned = doc(call("POST", "/api/midi/rescan"));
  EXPECT_EQ(rescanned["ok"], true) << rescanned;
  ASSERT_TRUE(rescanned["midi"]["connected"].is_object()) << rescanned;
  EXPECT_EQ(rescanned["midi"]["connected"]["id"], sourceId(rescanned["midi"], "Lumaro"));
}

// The peak of channel 0 over recorded frames [from, to).
float peak(const JackAudioRecorder& recorder, std::int64_t from, std::int64_t to) {
  float p = 0;
  for (float s : recorder.channel(0, from, to)) p = std::max(p, std::fabs(s));
  return p;
}

// Posted events play from the scheduler while the reply goes out at once; a
// list that cannot be timed is refused whole and what was pending plays on.
void MidiRoutes::eventsHeard() {
  JackAudioRecorder recorder("listener", 2, 30);
  // The audio client: "Ondrel", or "Ondrel-01" when the MIDI client took the name first.
  ASSERT_TRUE(recorder.waitAndConnect("Ondrel[^:]*", 30s));
  ASSERT_TRUE(recorder.waitFrames(4800, 30s));
  const double rate = recorder.sampleRate();

  // Breath and a note, then the note let go and the breath gone: the sound
  // starts at the first time and dies away after the second.
  const HttpReply r = call("POST", "/api/events",
                           R"({"events":[{"t":1,"type":"cc","a":2,"b":100},{"t":1,"type":"on","a":67,"b":100},)"
                           R"({"t":2,"type":"off","a":67,"b":0},{"t":2,"type":"cc","a":2,"b":0}]})");
  const std::int64_t answeredAt = recorder.frames();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(doc(r)["count"], 4);
  const HttpReply refused = call("POST", "/api/events", R"({"events":[{"t":0,"type":"on","a":60},{"t":1e300,"type":"off","a":60}]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(doc(refused).value("error", "").starts_with("sự kiện thứ 2")) << refused.body;
  // Until the answer came, nothing sounded.
  EXPECT_LT(peak(recorder, 0, answeredAt), 1e-4f);

  ASSERT_TRUE(recorder.waitFrames(static_cast<std::int64_t>(3.5 * rate), 30s));
  const std::int64_t end = recorder.frames();
  std::int64_t first = -1, last = -1;
  const std::vector<float> heard = recorder.channel(0, answeredAt, end);
  for (std::size_t i = 0; i < heard.size(); ++i)
    if (std::fabs(heard[i]) > 1e-3f) {
      if (first < 0) first = static_cast<std::int64_t>(i);
      last = static_cast<std::int64_t>(i);
    }
  ASSERT_GE(first, 0) << "nothing heard";
  // The note sounded its second (the refused list dropped nothing) and ended.
  EXPECT_GT(static_cast<double>(last - first) / rate, 0.8) << "the note stopped before its release";
  EXPECT_LT(answeredAt + last + static_cast<std::int64_t>(0.5 * rate), end) << "the note never stopped";
}

TEST_F(MidiRoutes, SelectionRescanAndEventsOverJack) {
  {
    SCOPED_TRACE("MIDI selection and rescan");
    selectionAndRescan();
  }
  if (HasFatalFailure()) return;
  SCOPED_TRACE("events");
  eventsHeard();
}

}  // namespace
}  // namespace ondrel
