// The route table over a controller on fakes, without the network: every
// key of every POST route in every JSON type answers only the statuses the
// routes give, and nothing brings the process down (this file also runs
// under AddressSanitizer and UndefinedBehaviorSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/route_sweep.h"
#include "api/routes/core_routes.h"
#include "api/routes/render_routes.h"
#include "common/atomic_file.h"
#include "common/desktop.h"
#include "common/json_read.h"
#include "core/core_fixture.h"
#include "model/style_store.h"
#include "engine/voice/telemetry.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_manager.h"
#include "settings/config.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using api::HTTPRequest;
using api::HTTPResponse;

// Opens and shows nothing: the take routes must not reach the desktop of
// whoever runs the tests.
// A test may make it answer as a desktop with no program for the kind.
struct NoDesktop final : Desktop {
  void open(const std::filesystem::path&, Done done) override { done(refusal); }
  void reveal(const std::vector<std::filesystem::path>&, Done done) override { done(refusal); }
  std::string refusal;  // empty: opened
};

class CoreRoutesTest : public ::testing::Test {
 protected:
  CoreRoutesTest() {
    // The main thread's part: routes that wait for it are answered.
    pump = std::thread([this] {
      while (!stop) {
        fixture.main.runPending();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~CoreRoutesTest() override {
    table.reset();
    core.reset();
    stop = true;
    pump.join();
  }

  HTTPResponse get(const std::string& target) {
    HTTPRequest request;
    request.method = "GET";
    const auto q = target.find('?');
    request.path = target.substr(0, q);
    if (q != std::string::npos) {
      const std::string query = target.substr(q + 1);
      const auto eq = query.find('=');
      request.query[query.substr(0, eq)] = query.substr(eq + 1);
    }
    return table->dispatch(request);
  }

  static Json doc(const HTTPResponse& r) { return parseJson(r.body).value_or(Json()); }

  HTTPResponse post(const std::string& path, const std::string& body) {
    HTTPRequest request;
    request.method = "POST";
    request.path = path;
    request.headers["content-type"] = "application/json";
    request.body = body;
    return table->dispatch(request);
  }

  std::shared_ptr<AppCore> started() {
    CoreServices services = fixture.services();
    services.desktop = desktop;
    auto made = AppCore::create(fixture.opts, std::move(services));
    made->start();
    fixture.main.runPending();
    return made;
  }

  testing::CoreFixture fixture;
  std::shared_ptr<NoDesktop> desktop = std::make_shared<NoDesktop>();
  std::shared_ptr<AppCore> core = started();
  std::unique_ptr<api::RouteTable> table =
      std::make_unique<api::RouteTable>(api::coreRoutes(core, std::make_shared<api::Renders>(*core)));
  std::atomic<bool> stop{false};
  std::thread pump;
};

TEST_F(CoreRoutesTest, MistypedInputsGetOnlyTheRoutesStatuses) {
  testing::sweepPostRoutes(
      *table, [](const testing::SweptRoute&) { return true; },
      [this](const std::string& path, const std::string& body) {
        const HTTPResponse r = post(path, body);
        return testing::SweepReply{r.status, r.body};
      });
  HTTPRequest state;
  state.method = "GET";
  state.path = "/api/params";
  EXPECT_EQ(table->dispatch(state).status, 200);
}

// A body that is no JSON object is refused as such, not read as an empty
// request that then "succeeds" or is missing a key.
TEST_F(CoreRoutesTest, BodiesThatAreNoObjectAreRefused) {
  const std::string deep = "{\"values\":" + std::string(100, '[') + std::string(100, ']') + "}";
  struct Row {
    const char* path;
    std::string body;
  };
  const std::vector<Row> rows{
      {"/api/params", R"({"values":{"volumeDb":-3)"},
      {"/api/params", "not json at all"},
      {"/api/params", deep},
      {"/api/params", R"([{"values":{}}])"},
      {"/api/styles/create", R"({"name":"Mới)"},
      {"/api/styles/create", "not json at all"},
      {"/api/styles/create", deep},
      {"/api/styles/select", R"(["alto-default"])"},
      {"/api/share/import", R"({"data":{"kind":"pemblo.share")"},
  };
  const Json before = doc(get("/api/params"));
  for (const Row& row : rows) {
    const HTTPResponse r = post(row.path, row.body);
    EXPECT_EQ(r.status, 400) << row.path << " " << row.body.substr(0, 40);
    EXPECT_EQ(doc(r), (Json{{"ok", false}, {"error", api::kBodyNotObject}})) << row.path << " " << row.body.substr(0, 40);
  }
  EXPECT_EQ(doc(get("/api/params")), before);
  // An empty body stays an empty request for routes without keys.
  EXPECT_EQ(post("/api/params", "").status, 200);
}

TEST_F(CoreRoutesTest, StatusDocuments) {
  for (const char* path : {"/api/info", "/api/state", "/api/live", "/api/midi/sources"}) {
    const HTTPResponse r = get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_TRUE(doc(r).is_object()) << path;
  }
  EXPECT_EQ(doc(get("/api/info"))["version"], "1.1");
  EXPECT_EQ(doc(get("/api/state"))["mod"], core->modRef());
  EXPECT_EQ(doc(get("/api/midi/sources")), core->midiJSON());
  // Only "1" adds the spectrum.
  EXPECT_FALSE(doc(get("/api/live?spectrum=true")).contains("spectrum"));
  EXPECT_TRUE(doc(get("/api/live?spectrum=1"))["spectrum"].is_array());
  EXPECT_EQ(post("/api/info", "{}").status, 404);
  EXPECT_EQ(get("/api/styles/export").status, 404);
}

TEST_F(CoreRoutesTest, LiveRouteNeverMovesTheMeters) {
  auto& tele = const_cast<Telemetry&>(*core->host().liveTelemetry());
  tele.set(TL::peak, 0.5);
  EXPECT_EQ(doc(get("/api/live"))["out"]["peak_db"], -120);
  EXPECT_EQ(doc(get("/api/live"))["out"]["peak_db"], -120);
  EXPECT_EQ(tele.get(TL::peak), 0.5);  // still there for the stream's tick
}

TEST_F(CoreRoutesTest, StyleExportAndImport) {
  const auto error = [](const HTTPResponse& r) { return std::make_pair(r.status, doc(r).value("error", "")); };
  const std::pair<int, std::string> needId{400, "cần id"};
  const std::pair<int, std::string> needData{400, "cần data (nội dung file style)"};
  EXPECT_EQ(error(post("/api/styles/export", "{}")), needId);
  EXPECT_EQ(error(post("/api/styles/export", R"({"id":5})")), needId);
  EXPECT_EQ(error(post("/api/styles/export", R"({"id":"nope"})")), std::make_pair(400, std::string("không có style này")));
  EXPECT_EQ(error(post("/api/styles/import", "{}")), needData);
  EXPECT_EQ(error(post("/api/styles/import", R"({"data":"{}"})")), needData);
  EXPECT_EQ(error(post("/api/styles/import", R"({"data":{"kind":"pemblo.share"}})")),
            std::make_pair(400, std::string("không phải file style Pemblo (thiếu kind = pemblo.style)")));
  EXPECT_EQ(error(post("/api/styles/import", R"({"data":{"kind":"pemblo.style","format":1e300}})")),
            std::make_pair(400, std::string("style được tạo bằng app mới hơn (format 1e+300); hãy cập nhật app")));

  // Written by default, into the exports folder, never over an earlier file.
  const std::filesystem::path exports = core->paths().recordings() / "exports";
  const Json first = doc(post("/api/styles/export", R"({"id":"a2"})"));
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["style"]["file"], (exports / "Alto 2.pemblo-style.json").string());
  EXPECT_EQ(doc(post("/api/styles/export", R"({"id":"a2","write":true})"))["style"]["file"],
            (exports / "Alto 2-2.pemblo-style.json").string());
  const Json unwritten = doc(post("/api/styles/export", R"({"id":"a2","write":false})"));
  EXPECT_FALSE(unwritten["style"].contains("file"));
  EXPECT_FALSE(std::filesystem::exists(exports / "Alto 2-3.pemblo-style.json"));

  // Every non-device parameter travels, and comes back as a new style.
  Json exported = first["style"];
  for (const ParamDef& def : Config::defs())
    EXPECT_EQ(exported["params"].contains(std::string(def.key)), !DEVICE_KEYS.contains(def.key)) << def.key;
  exported["params"]["tuneA4"] = 445;
  exported["params"]["noSuchKey"] = 1;
  const HTTPResponse imported = post("/api/styles/import", Json{{"data", exported}}.dump());
  ASSERT_EQ(imported.status, 200) << imported.body;
  const Json reply = doc(imported);
  EXPECT_EQ(reply["ignored"], (Json{"noSuchKey", "tuneA4"}));
  const std::string id = reply["style"]["id"];
  EXPECT_NE(id, "a2");
  EXPECT_EQ(reply["style"]["name"], "Alto 2");
  EXPECT_EQ(reply["style"]["mod_name"], "Sax alto");
  EXPECT_EQ(reply["style"]["active"], false);
  const auto stored = core->styles().get(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->createdBy, "import");
  EXPECT_EQ(core->styles().resolved(*stored).params, core->styles().resolved(*core->styles().get("a2")).params);
}

// A rename onto a name another take holds is a conflict that says the name
// is taken; a take that does not exist stays a 404.
TEST_F(CoreRoutesTest, RenamingOntoATakenNameIsAConflict) {
  const std::filesystem::path recordings = core->paths().recordings();
  std::filesystem::create_directories(recordings / "captures");
  for (const char* file : {"a.wav", "b.wav", "captures/x.midi.jsonl", "captures/y.midi.jsonl", "captures/y.wav"})
    writeFileAtomically(recordings / file, "RIFF");
  struct Row {
    const char* body;
    int status;
    Json reply;
  } rows[] = {
      {R"({"name":"a.wav","to":"b"})", 409, Json{{"ok", false}, {"error", "đã có bản thu tên này"}}},
      {R"({"kind":"capture","name":"x","to":"y"})", 409, Json{{"ok", false}, {"error", "đã có bản thu tên này"}}},
      {R"({"name":"nope.wav","to":"c"})", 404, Json{{"ok", false}, {"error", "không tìm thấy"}}},
      {R"({"name":"a.wav","to":"c"})", 200, Json{{"ok", true}, {"name", "c.wav"}}},
  };
  for (const Row& r : rows) {
    const HTTPResponse reply = post("/api/recordings/rename", r.body);
    EXPECT_EQ(reply.status, r.status) << r.body;
    EXPECT_EQ(doc(reply), r.reply) << r.body;
  }
  EXPECT_TRUE(std::filesystem::exists(recordings / "b.wav"));
  EXPECT_TRUE(std::filesystem::exists(recordings / "captures/x.midi.jsonl"));
}

// With no program to open a file or folder, the desktop routes answer the
// failure with the launcher's reason instead of ok.
TEST_F(CoreRoutesTest, DesktopOpensWithNoHandlerAnswerTheirFailure) {
  const std::filesystem::path recordings = core->paths().recordings();
  std::filesystem::create_directories(recordings / "captures");
  writeFileAtomically(recordings / "take.wav", "RIFF");
  const std::string none = "No application is registered as handling this file";
  desktop->refusal = none;
  struct Row {
    const char* path;
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Row> rows{
      {"/api/recordings/open", R"({"name":"take.wav"})", 200, "không mở được take.wav: " + none},
      {"/api/recordings/reveal", R"({"name":"take.wav"})", 500, "không hiện được trong thư mục: " + none},
      {"/api/reveal", Json{{"path", (recordings / "take.wav").string()}}.dump(), 500,
       "không hiện được trong thư mục: " + none},
      {"/api/recordings/folder", "{}", 500, "không mở được thư mục " + recordings.string() + ": " + none},
      {"/api/recordings/folder", R"({"kind":"capture"})", 500,
       "không mở được thư mục " + (recordings / "captures").string() + ": " + none},
  };
  for (const Row& row : rows) {
    const HTTPResponse r = post(row.path, row.body);
    EXPECT_EQ(r.status, row.status) << row.path << " " << row.body;
    EXPECT_EQ(doc(r), (Json{{"ok", false}, {"error", row.error}})) << row.path << " " << row.body;
  }
  desktop->refusal.clear();
  for (const Row& row : rows) EXPECT_EQ(doc(post(row.path, row.body))["ok"], true) << row.path << " " << row.body;
}

// Selection errors are the controller's own messages, answered 409; the reply
// names the mod and style that became active.
TEST_F(CoreRoutesTest, StyleAndModSelection) {
  const auto error = [](const HTTPResponse& r) { return std::make_pair(r.status, doc(r).value("error", "")); };
  const std::pair<int, std::string> needId{400, "cần id"};
  EXPECT_EQ(error(post("/api/styles/select", "{}")), needId);
  EXPECT_EQ(error(post("/api/styles/select", R"({"id":5})")), needId);
  EXPECT_EQ(error(post("/api/mods/select", R"({"id":["alto"]})")), needId);
  EXPECT_EQ(error(post("/api/styles/select", R"({"id":"nope"})")), std::make_pair(409, std::string("không có style này")));
  EXPECT_EQ(error(post("/api/mods/select", R"({"id":"nope"})")),
            std::make_pair(409, std::string("không có dòng sax 'nope'")));
  // A style of another mod is no style of this one.
  EXPECT_EQ(error(post("/api/mods/select", R"({"id":"alto","style":"t1"})")),
            std::make_pair(409, std::string("dòng sax Sax alto chưa có style nào")));
  EXPECT_EQ(core->activeStyleId(), "a3");

  const Json picked = doc(post("/api/styles/select", R"({"id":"t2"})"));
  EXPECT_EQ(picked["ok"], true) << picked;
  EXPECT_EQ(picked["profile"]["id"], "t2");
  EXPECT_EQ(picked["mod"]["id"], "tenor");
  EXPECT_EQ(picked["mod"], core->modRef());
  EXPECT_EQ(doc(get("/api/state"))["profile"]["id"], "t2");

  // Back to alto with its remembered style; a `style` that is not a string
  // counts as none, so tenor comes back with its remembered t2.
  EXPECT_EQ(doc(post("/api/mods/select", R"({"id":"alto"})"))["profile"]["id"], "a3");
  const Json tenor = doc(post("/api/mods/select", R"({"id":"tenor","style":5})"));
  EXPECT_EQ(tenor["profile"]["id"], "t2") << tenor;
  EXPECT_EQ(tenor["mod"]["id"], "tenor");
  const Json chosen = doc(post("/api/mods/select", R"({"id":"alto","style":"a5"})"));
  EXPECT_EQ(chosen["profile"]["id"], "a5") << chosen;
  EXPECT_EQ(core->activeStyleId(), "a5");
}

// The source as a number or as its digits selects the same source; no
// source or another type is "auto"; an unknown one changes nothing.
TEST_F(CoreRoutesTest, MidiSelectionAndRescan) {
  using testing::FakeMidiSystem;
  fixture.midiSystem->setSources({FakeMidiSystem::source(7, "Lumaro EWI", "usb"),
                                  FakeMidiSystem::source(12, "Keys", "usb")});
  struct Case {
    std::string body;
    std::string mode;
    Json selected;
  };
  const std::vector<Case> cases = {
      {R"({"source":12})", "manual", 12},      {R"({"source":"auto"})", "auto", nullptr},
      {R"({"source":"12"})", "manual", 12},    {"{}", "auto", nullptr},
      {R"({"source":12.0})", "manual", 12},    {R"({"source":true})", "auto", nullptr},
      {R"({"source":"keys"})", "manual", 12},  {R"({"source":[12]})", "auto", nullptr},
      {R"({"source":7})", "manual", 7},        {R"({"source":"off"})", "off", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HTTPResponse r = post("/api/midi/select", c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json reply = doc(r);
    EXPECT_EQ(reply["ok"], true);
    // A test run never starts MIDI input: the documents say it is off, and
    // the input holds the choice.
    EXPECT_EQ(reply["midi"]["mode"], "off");
    EXPECT_EQ(core->midi().mode(), c.mode);
    EXPECT_EQ(core->midi().manualID() ? Json(*core->midi().manualID()) : Json(nullptr), c.selected);
    EXPECT_EQ(doc(get("/api/midi/sources")), reply["midi"]);
  }
  const Json unknown = {{"ok", false}, {"error", "không có nguồn MIDI này"}};
  for (const char* body : {R"({"source":12.5})", R"({"source":99})", R"({"source":"Nobody"})"}) {
    const HTTPResponse r = post("/api/midi/select", body);
    EXPECT_EQ(r.status, 404) << body;
    EXPECT_EQ(doc(r), unknown) << body;
  }
  EXPECT_EQ(core->midi().mode(), "off");  // unchanged by the refusals

  // A rescan chooses by the mode among the sources of now; with no input in
  // test mode the connection fails and none is recorded.
  ASSERT_EQ(post("/api/midi/select", R"({"source":"auto"})").status, 200);
  fixture.midiSystem->setSources({FakeMidiSystem::source(30, "Lumaro Net", "network")});
  const Json rescanned = doc(post("/api/midi/rescan", ""));
  EXPECT_EQ(rescanned["ok"], true);
  ASSERT_TRUE(core->midi().target()) << rescanned;
  EXPECT_EQ(core->midi().target()->id, 30);
  EXPECT_FALSE(core->midi().connected());
  EXPECT_EQ(rescanned["midi"]["connected"], nullptr) << rescanned;
  ASSERT_EQ(rescanned["midi"]["sources"].size(), 1u);
}

}  // namespace
}  // namespace ondrel
