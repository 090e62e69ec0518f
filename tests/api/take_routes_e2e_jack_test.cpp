// The take routes inside the real program over a private JACK server:
// recordings and captures started and stopped, listed, renamed, trashed and
// restored; files revealed (to a file manager of the test's own on a private
// session bus) only inside the recordings folder; a capture replayed through
// two styles and passed through a share package. Every audio file a reply
// names is fetched back as audio/wav.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/route_sweep.h"
#include "api/routes/core_routes.h"
#include "common/desktop.h"
#include "common/json_read.h"
#include "support/fake_file_manager.h"
#include "support/http_client.h"
#include "support/program_suite.h"
#include "support/session_bus.h"
#include "support/wait_until.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::expectWav;
using testing::FakeFileManager;
using testing::HttpReply;
using testing::JackServer;
using testing::OndrelProcess;
using testing::requestText;
using testing::roundTrip;
using testing::SessionBus;
using testing::spinUntil;
using testing::TempDir;
using testing::waitUntil;
namespace fs = std::filesystem;

// A capture log line as the capture writes it.
std::string logLine(double t, std::initializer_list<int> bytes) {
  // JSON has no hex, so bytes go in as plain numbers: `{0x90, 61, 80}` becomes `[144,61,80]`.
  Json line = {{"t", t}, {"bytes", Json::array()}};
  for (int b : bytes) line["bytes"].push_back(b);
  // The log is read line by line, so each object ends with its own newline.
  return line.dump() + "\n";
}

// The bus and the file manager are static and shared by the tests, so calls recorded by one test
// are still there in the next. Tests therefore note `calls.size()` before a request and look only
// at what came after it.
class TakeRoutes : public testing::ProgramSuite<TakeRoutes> {
 public:
  // Fills in the launch settings and puts files in place, so it has to run before the program
  // starts.
  static void prepare(const TempDir& data, const JackServer&, OndrelProcess::Launch& launch) {
    // A capture played before the program started: breath, a note, breath off.
    data.write("data/recordings/captures/played.midi.jsonl",
               logLine(0.1, {0xB0, 2, 90}) + logLine(0.1, {0x90, 61, 80}) + logLine(0.8, {0x80, 61, 0}) +
                   logLine(0.81, {0xB0, 2, 0}));
    fs::create_directories(data.path() / "no-apps");
    // The bus comes first, because both the fake file manager and the program's environment need
    // its address.
    bus = std::make_unique<SessionBus>();
    fileManager = std::make_unique<FakeFileManager>(bus->address(), true);
    launch.dataDir = data.path() / "data";
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    // No desktop application is ever launched by these rows.
    launch.env["XDG_DATA_DIRS"] = (data.path() / "no-apps").string();
    // The desktop's home trash lies under this folder, so deleted takes land in the test's own
    // directory, where `trash()` looks for them, and not in the user's.
    launch.env["XDG_DATA_HOME"] = (data.path() / "xdg-data").string();
  }
  static void release() {
    // The file manager goes first, while the bus it was given is still there.
    fileManager.reset();
    bus.reset();
  }

 protected:
  // The fake file manager answers on this thread's main context, and the
  // reveal routes wait for its answer: the context is spun meanwhile.
  static HttpReply call(const std::string& method, const std::string& path, const std::string& body = {},
                        std::chrono::milliseconds timeout = 10s) {
    const std::uint16_t port = program->port();
    // A POST without a body is sent as `{}`, so rows with an empty body still test a valid JSON
    // object. Other methods keep an empty body.
    const std::string request = requestText(method, path, port, method == "POST" && body.empty() ? "{}" : body);
    // The request runs on a second thread, since this one has to serve the file manager's D-Bus
    // calls. A blocking request here would keep a reveal waiting for an answer that this same
    // thread must give.
    auto reply = std::async(std::launch::async, [&] { return roundTrip(port, request, timeout); });
    // The extra 5 seconds let the request's own timeout expire first, so `get` below normally
    // finds a finished result.
    spinUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }, timeout + 5s);
    return reply.get();
  }
  // Drops the HTTP status and keeps the JSON, so callers judge by `ok`; a reply that does not
  // parse becomes a null value. Use `call` where the status matters.
  static Json post(const std::string& path, const Json& body, std::chrono::milliseconds timeout = 10s) {
    return parseJson(call("POST", path, body.dump(), timeout).body).value_or(Json());
  }
  static Json get(const std::string& path) { return parseJson(call("GET", path).body).value_or(Json()); }

  static fs::path recordings() { return dir->path() / "data" / "recordings"; }
  static fs::path trash() { return dir->path() / "xdg-data" / "Trash"; }

  // The names of one listing (GET /api/recordings or /api/captures).
  static std::vector<std::string> listed(const std::string& path, const std::string& key) {
    std::vector<std::string> names;
    const Json list = get(path);
    // An entry without a name shows up as an empty string and doesn't stop the listing.
    for (const Json& take : list[key]) names.push_back(take.value("name", ""));
    return names;
  }
  // Asks the program afresh on each call, so the answer reflects a rename, delete or undo made
  // just before.
  static bool lists(const std::string& path, const std::string& key, const std::string& name) {
    const auto names = listed(path, key);
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // The URIs of the next ShowItems call the file manager receives.
  static std::vector<std::string> nextReveal(std::size_t before) {
    // `before` is the number of calls noted ahead of the request: with 2 noted, this waits for a
    // third and returns `calls[2]`. After 30 seconds without one the result is empty, so callers
    // check that before indexing.
    if (!spinUntil([&] { return fileManager->calls.size() > before; }, 30s)) return {};
    return fileManager->calls[before];
  }

  static inline std::unique_ptr<SessionBus> bus;
  static inline std::unique_ptr<FakeFileManager> fileManager;
};

// One POST and what must come back; rows are sent in order, so a later row may rely on what an
// earlier one changed.
struct TakeRouteRow {
  std::string path;
  std::string body;
  int status;
  Json expected;  // members the reply must hold
};

// Compares only the members named in `expected`, so a row with just `ok` accepts any error text. A
// reply that is not JSON ends this function and skips the remaining rows, but the calling test
// goes on.
void checkTakeRouteRows(const std::vector<TakeRouteRow>& rows, const std::function<HttpReply(const TakeRouteRow&)>& send) {
  for (const TakeRouteRow& row : rows) {
    SCOPED_TRACE(row.path + " " + row.body);
    const HttpReply r = send(row);
    EXPECT_EQ(r.status, row.status) << r.body;
    const auto got = parseJson(r.body);
    ASSERT_TRUE(got) << r.body;
    for (const auto& [key, value] : row.expected.items()) EXPECT_EQ((*got)[key], value) << key;
  }
}

// The shape the routes give a refusal. The status is set apart in the row, since some refusals
// come with 200.
Json refused(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// GIO's words when no program is registered for a kind.
constexpr const char* kNoApplication = "No application is registered as handling this file";

// A WAV the take is still writing has grown past its header.
bool hasAudio(const fs::path& file) {
  // With an error code, a file that doesn't exist yet counts as no audio and doesn't throw, so
  // this can be polled from the moment a take starts.
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return !ec && size > 4096;
}

TEST_F(TakeRoutes, RecordingIsListedRenamedTrashedAndRestored) {
  const auto send = [](const TakeRouteRow& r) { return call("POST", r.path, r.body); };
  // Stopping with nothing running is not an HTTP error: the status is 200 and `ok` is false.
  checkTakeRouteRows({{"/api/record/stop", "", 200, {{"ok", false}}}}, send);

  const Json started = post("/api/record/start", {{"name", "Bài 1"}});
  ASSERT_EQ(started["ok"], true) << started;
  const fs::path file = started["file"].get<std::string>();
  EXPECT_EQ(file, recordings() / "Bài 1.wav");
  // These rows need the take to be running. One take excludes both a second recording and a
  // capture, and the file being written can't be renamed.
  checkTakeRouteRows({{"/api/record/start", R"({"name":"other"})", 500, refused("không ghi âm được: đang ghi âm")},
             {"/api/capture/start", "", 500, refused("không ghi được: đang ghi âm")},
             {"/api/recordings/rename", R"({"name":"Bài 1.wav","to":"x"})", 200, refused("bản này đang ghi")}},
            send);
  // Waits for real audio before stopping, so the listing and the fetch below deal with more than a
  // bare header.
  ASSERT_TRUE(waitUntil([&] { return hasAudio(file); }));
  const Json stopped = post("/api/record/stop", Json::object());
  ASSERT_EQ(stopped["ok"], true) << stopped;
  EXPECT_EQ(stopped["file"], file.string());

  const Json list = get("/api/recordings");
  EXPECT_EQ(list["folder"], recordings().string());
  // Searches by name because the folder may hold other takes, and a fixed position would depend on
  // them.
  const auto take = std::find_if(list["recordings"].begin(), list["recordings"].end(),
                                 [](const Json& t) { return t.value("name", "") == "Bài 1.wav"; });
  ASSERT_NE(take, list["recordings"].end()) << list;
  // The URL is percent-encoded UTF-8: `à` is the two bytes C3 A0, and the space is `%20`.
  EXPECT_EQ((*take)["url"], "/recordings/B%C3%A0i%201.wav");
  expectWav(call("GET", (*take)["url"]), "recording");

  // The take's files, shown in the file manager, which answers the reply.
  const std::size_t before = fileManager->calls.size();
  checkTakeRouteRows({{"/api/recordings/reveal", R"({"name":"Bài 1.wav"})", 200, {{"ok", true}}},
             {"/api/recordings/reveal", R"({"name":"nope.wav"})", 404, refused("không tìm thấy")},
             {"/api/recordings/reveal", "{}", 404, refused("không tìm thấy")}},
            send);
  const auto shown = nextReveal(before);
  // Stops here on a timeout, as `shown[0]` would read past the end of an empty list.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], fileURI(file));

  // The order matters. The refusals run while `Bài 1.wav` still has its name, then one rename
  // succeeds, and the later rows use `Bài hai.wav`. The new name is given without an extension and
  // keeps `.wav`, while a name of just spaces and a dot counts as empty. The share row has a
  // `rect` of mixed types and still gets the ordinary refusal about the missing window.
  checkTakeRouteRows({{"/api/recordings/rename", R"({"name":"","to":"x"})", 400, refused("cần name")},
             {"/api/recordings/rename", R"({"name":5,"to":"x"})", 400, refused("cần name")},
             {"/api/recordings/rename", R"({"name":"Bài 1.wav"})", 400, refused("cần to")},
             {"/api/recordings/rename", R"({"name":"Bài 1.wav","to":7})", 400, refused("cần to")},
             {"/api/recordings/rename", R"({"name":"nope.wav","to":"x"})", 404, refused("không tìm thấy")},
             {"/api/recordings/rename", R"({"name":"../Bài 1.wav","to":"x"})", 404, refused("không tìm thấy")},
             {"/api/recordings/rename", R"({"name":"Bài 1.wav","to":" . "})", 200, refused("tên trống")},
             {"/api/recordings/rename", R"({"name":"Bài 1.wav","to":"Bài hai"})", 200, {{"ok", true}}},
             // No program for audio here (an empty XDG_DATA_DIRS): the open says so.
             {"/api/recordings/open", R"({"name":"Bài hai.wav"})", 200,
              refused("không mở được Bài hai.wav: " + std::string(kNoApplication))},
             {"/api/recordings/open", R"({"name":"nope.wav"})", 200, refused("không thấy file âm thanh")},
             {"/api/recordings/open", "{}", 400, refused("cần name")},
             {"/api/recordings/share", R"({"name":"Bài hai.wav","rect":{"x":1,"y":"a"}})", 200,
              refused("không có cửa sổ để chia sẻ")},
             {"/api/recordings/share", R"({"name":"nope.wav"})", 404, refused("không tìm thấy")},
             {"/api/recordings/share", R"({"rect":{}})", 400, refused("cần name")}},
            send);
  EXPECT_TRUE(lists("/api/recordings", "recordings", "Bài hai.wav"));
  EXPECT_FALSE(lists("/api/recordings", "recordings", "Bài 1.wav"));
  expectWav(call("GET", "/recordings/B%C3%A0i%20hai.wav"), "renamed");

  // The successful delete comes last, so the refusals are tested while the file exists. With
  // `kind` set to capture, the same name is looked up among the captures and not found.
  checkTakeRouteRows({{"/api/recordings/delete", R"({"name":"nope.wav"})", 404, refused("không tìm thấy")},
             {"/api/recordings/delete", R"({"kind":"capture","name":"Bài hai.wav"})", 404, refused("không tìm thấy")},
             {"/api/recordings/delete", "{}", 400, refused("cần name")},
             {"/api/recordings/delete", R"({"name":"Bài hai.wav"})", 200, {{"ok", true}}}},
            send);
  // The take must be gone from the list, the folder and its URL, yet present in the trash: a
  // delete moves the file and doesn't destroy it.
  EXPECT_FALSE(lists("/api/recordings", "recordings", "Bài hai.wav"));
  EXPECT_FALSE(fs::exists(recordings() / "Bài hai.wav"));
  EXPECT_TRUE(fs::exists(trash() / "files" / "Bài hai.wav"));
  EXPECT_EQ(call("GET", "/recordings/B%C3%A0i%20hai.wav").status, 404);

  // One delete allows one undo; the second finds nothing to bring back.
  checkTakeRouteRows({{"/api/recordings/undo-delete", "", 200, {{"ok", true}}},
             {"/api/recordings/undo-delete", "", 200, {{"ok", false}}}},
            send);
  EXPECT_TRUE(lists("/api/recordings", "recordings", "Bài hai.wav"));
  EXPECT_FALSE(fs::exists(trash() / "files" / "Bài hai.wav"));
  expectWav(call("GET", "/recordings/B%C3%A0i%20hai.wav"), "restored");
}

TEST_F(TakeRoutes, CaptureStartsStopsAndIsListedWithItsAudio) {
  const auto send = [](const TakeRouteRow& r) { return call("POST", r.path, r.body); };
  checkTakeRouteRows({{"/api/capture/stop", "", 200, {{"ok", false}}}}, send);

  const Json started = post("/api/capture/start", {{"name", "Buổi tập"}});
  ASSERT_EQ(started["ok"], true) << started;
  // A capture names its sound file `audio` in the reply, where a recording uses `file`.
  const fs::path audio = started["audio"].get<std::string>();
  EXPECT_EQ(audio, recordings() / "captures" / "Buổi tập.wav");
  // The exclusion works both ways. The texts name a running capture here, while in the recording
  // test they name a running recording.
  checkTakeRouteRows({{"/api/capture/start", R"({"name":"other"})", 500, refused("không ghi được: đang ghi tín hiệu")},
             {"/api/record/start", "", 500, refused("không ghi âm được: đang ghi tín hiệu")}},
            send);
  ASSERT_TRUE(waitUntil([&] { return hasAudio(audio); }));
  const Json stopped = post("/api/capture/stop", Json::object());
  ASSERT_EQ(stopped["ok"], true) << stopped;
  EXPECT_EQ(stopped["audio"], audio.string());

  EXPECT_TRUE(lists("/api/captures", "captures", "Buổi tập"));
  expectWav(call("GET", "/captures/Bu%E1%BB%95i%20t%E1%BA%ADp.wav"), "capture audio");
  // The MIDI log belongs to the capture, as the reveal below shows, yet its URL gives 404.
  EXPECT_EQ(call("GET", "/captures/Bu%E1%BB%95i%20t%E1%BA%ADp.midi.jsonl").status, 404);
  // `%2F` is an encoded slash, so the name decodes to `../played.wav`; it must not lead out of the
  // captures folder.
  EXPECT_EQ(call("GET", "/captures/..%2Fplayed.wav").status, 404);

  // The capture's files are shown, go to the Trash and come back together.
  const std::size_t before = fileManager->calls.size();
  checkTakeRouteRows({{"/api/recordings/reveal", R"({"kind":"capture","name":"Buổi tập"})", 200, {{"ok", true}}},
             {"/api/recordings/delete", R"({"kind":"capture","name":"Buổi tập"})", 200, {{"ok", true}}}},
            send);
  // No MIDI came in, so no performance log was written.
  const fs::path base = recordings() / "captures" / "Buổi tập";
  // A capture is several files under one base name, and the comparison fixes their order as well
  // as their number.
  EXPECT_EQ(nextReveal(before), (std::vector<std::string>{fileURI(base.string() + ".wav"),
                                                          fileURI(base.string() + ".midi.jsonl"),
                                                          fileURI(base.string() + ".settings.json")}));
  EXPECT_FALSE(lists("/api/captures", "captures", "Buổi tập"));
  EXPECT_EQ(call("GET", "/captures/Bu%E1%BB%95i%20t%E1%BA%ADp.wav").status, 404);
  // A single undo restores the whole capture, as its listing and its audio show.
  checkTakeRouteRows({{"/api/recordings/undo-delete", "", 200, {{"ok", true}}}}, send);
  EXPECT_TRUE(lists("/api/captures", "captures", "Buổi tập"));
  expectWav(call("GET", "/captures/Bu%E1%BB%95i%20t%E1%BA%ADp.wav"), "restored capture audio");
}

TEST_F(TakeRoutes, RevealOnlyInsideTheRecordingsFolder) {
  const std::string root = recordings().string();
  const fs::path inside = recordings() / "captures" / "played.midi.jsonl";
  // Going through `Json` escapes the path properly, whatever characters the temporary folder has
  // in its name.
  const auto body = [](const std::string& path) { return Json{{"path", path}}.dump(); };
  const Json notFound = refused("không tìm thấy");
  const std::size_t before = fileManager->calls.size();
  // The recordings folder itself is refused in each spelling, as `/captures/..` comes back to it.
  // `-other/x` shares the folder's text as a prefix but lies beside it, so comparing strings
  // without a separator would let it through. Relative paths and missing files give 404 too. The
  // last row has `..` and `.` in it but stays inside, so it is allowed.
  checkTakeRouteRows({{"/api/reveal", "{}", 400, refused("cần path")},
             {"/api/reveal", R"({"path":5})", 400, refused("cần path")},
             {"/api/reveal", body(root), 404, notFound},
             {"/api/reveal", body(root + "/"), 404, notFound},
             {"/api/reveal", body(root + "/."), 404, notFound},
             {"/api/reveal", body(root + "/captures/.."), 404, notFound},
             {"/api/reveal", body((dir->path() / "data" / "support").string()), 404, notFound},
             {"/api/reveal", body(root + "/../support"), 404, notFound},
             {"/api/reveal", body(root + "/captures/../../support"), 404, notFound},
             {"/api/reveal", body(root + "-other/x"), 404, notFound},
             {"/api/reveal", body(root + "/no-such-file.wav"), 404, notFound},
             {"/api/reveal", body("recordings/captures"), 404, notFound},
             {"/api/reveal", body(root + "/captures/../captures/./played.midi.jsonl"), 200, {{"ok", true}}}},
            [](const TakeRouteRow& r) { return call("POST", r.path, r.body); });
  // Only the last row reached the file manager, with the path standardized.
  const auto shown = nextReveal(before);
  EXPECT_EQ(shown, std::vector<std::string>{fileURI(inside)});
  // The condition is never true, so this just serves the bus for 200 ms and lets any late,
  // unwanted call arrive before the count is checked.
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(fileManager->calls.size(), before + 1);

  // A folder inside is revealed too; with no file manager program, opening
  // the folders says why.
  checkTakeRouteRows({{"/api/reveal", body(root + "/captures/"), 200, {{"ok", true}}},
             {"/api/recordings/folder", R"({"kind":"capture"})", 500,
              refused("không mở được thư mục " + root + "/captures: " + kNoApplication)},
             {"/api/recordings/folder", "{}", 500, refused("không mở được thư mục " + root + ": " + kNoApplication)}},
            [](const TakeRouteRow& r) { return call("POST", r.path, r.body); });
  // The first reveal of this test sits at `before`, so this one is at `before + 1`. The trailing
  // slash of the request is gone from the URI.
  EXPECT_EQ(nextReveal(before + 1), std::vector<std::string>{fileURI(recordings() / "captures")});
}

TEST_F(TakeRoutes, ReplayThroughTwoStylesAndShareRoundTrip) {
  const auto send = [](const TakeRouteRow& r) { return call("POST", r.path, r.body); };
  // None of these rows starts a render. A capture name in an array is the wrong type and counts as
  // missing, an empty style list breaks the limit of 1 to 8, and the import wants a package
  // object, so the string `x` is refused like an absent one.
  checkTakeRouteRows({{"/api/replay/render", "{}", 400, refused("cần capture")},
             {"/api/replay/render", R"({"capture":["played"]})", 400, refused("cần capture")},
             {"/api/replay/render", R"({"capture":"nope"})", 400, refused("không có capture 'nope'")},
             {"/api/replay/render", R"({"capture":"played","styles":[]})", 400, refused("chọn 1–8 style")},
             {"/api/replay/export", R"({"capture":"played"})", 400, refused("cần capture và style")},
             {"/api/replay/export", R"({"style":"alto-funk"})", 400, refused("cần capture và style")},
             {"/api/share/export", "{}", 400, refused("cần capture")},
             {"/api/share/import", "{}", 400, refused("cần data (nội dung gói chia sẻ)")},
             {"/api/share/import", R"({"data":"x"})", 400, refused("cần data (nội dung gói chia sẻ)")},
             {"/api/share/import", R"({"data":{"kind":"other"}})", 400, refused("không phải gói chia sẻ Pemblo")}},
            send);

  EXPECT_TRUE(lists("/api/replay/captures", "captures", "played"));

  // Rendering may take far longer than the default 10 seconds, so these requests get 180.
  const Json replay = post("/api/replay/render", {{"capture", "played"}, {"styles", {"alto-funk", "tenor-warm"}}}, 180s);
  ASSERT_EQ(replay["ok"], true) << replay;
  // The count is asserted because entries 0 and 1 are indexed below.
  ASSERT_EQ(replay["renders"].size(), 2u) << replay;
  EXPECT_EQ(replay["original"], nullptr);  // played before the program ran: no audio of its own
  for (const Json& render : replay["renders"]) {
    const std::string url = render["url"];
    EXPECT_TRUE(url.starts_with("/replays/")) << url;
    expectWav(call("GET", url), url);
  }
  // Two styles of one capture must not share a file, or the second render would overwrite the
  // first.
  EXPECT_NE(replay["renders"][0]["url"], replay["renders"][1]["url"]);
  // A single `style` is one render; the same style again comes from the cache.
  const Json again = post("/api/replay/render", {{"capture", "played"}, {"style", "tenor-warm"}}, 180s);
  ASSERT_EQ(again["renders"].size(), 1u) << again;
  // Index 1 is `tenor-warm`, since renders come back in the order the styles were asked for. The
  // same URL together with `cached` shows that the earlier file is reused.
  EXPECT_EQ(again["renders"][0]["url"], replay["renders"][1]["url"]);
  EXPECT_EQ(again["renders"][0]["cached"], true);

  const Json exported = post("/api/replay/export", {{"capture", "played"}, {"style", "alto-funk"}}, 180s);
  ASSERT_EQ(exported["ok"], true) << exported;
  EXPECT_TRUE(fs::exists(exported["file"].get<std::string>()));

  const Json shared = post("/api/share/export", {{"capture", "played"}, {"styles", {"alto-funk"}}});
  ASSERT_EQ(shared["ok"], true) << shared;
  // The four lines written by `prepare`: breath 90, note on, note off and breath 0.
  EXPECT_EQ(shared["messages"], 4);
  // The package is read from the file the reply names, then passed on as an object, because the
  // import takes parsed JSON under `data` and not text.
  std::ifstream in(shared["file"].get<std::string>());
  std::stringstream text;
  text << in.rdbuf();
  const auto package = parseJson(text.str());
  ASSERT_TRUE(package && package->is_object()) << text.str();

  const Json imported = post("/api/share/import", {{"data", *package}});
  ASSERT_EQ(imported["ok"], true) << imported;
  const std::string name = imported["capture"];
  // The import gets a name of its own, so it stands beside the original `played`, which is still
  // there.
  EXPECT_EQ(name, "played (nhận)");
  ASSERT_EQ(imported["styles"].size(), 1u);
  // The imported capture replays through the imported style.
  const Json fromPackage = post("/api/replay/render", {{"capture", name}, {"style", imported["styles"][0]}}, 180s);
  ASSERT_EQ(fromPackage["ok"], true) << fromPackage;
  expectWav(call("GET", fromPackage["renders"][0]["url"]), "imported replay");
}

// Every key of every take route in every JSON type: only the statuses the
// routes give, and the program answers afterwards.
TEST_F(TakeRoutes, MistypedInputsNeverBringTheProgramDown) {
  // The program's table, listed from a table built the same way.
  const api::RouteTable table = api::coreRoutes({}, nullptr);
  testing::sweepPostRoutes(
      table, [](const testing::SweptRoute& route) { return route.take; },
      [](const std::string& path, const std::string& body) {
        const HttpReply r = call("POST", path, body);
        return testing::SweepReply{r.status, r.body};
      });
  // A crash during the sweep could go unnoticed in its last reply, so two ordinary reads
  // afterwards confirm that the program still answers.
  EXPECT_EQ(call("GET", "/api/recordings").status, 200);
  EXPECT_EQ(call("GET", "/api/params").status, 200);
}

}  // namespace
}  // namespace ondrel
