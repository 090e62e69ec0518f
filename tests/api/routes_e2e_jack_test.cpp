// The route table inside the real program, row by row: method, path, body
// and client header against status, message or document keys, and the
// effect read back through a GET route. Then every key of every POST route
// in every JSON type, after which the program still answers.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/route_sweep.h"
#include "api/routes/core_routes.h"
#include "common/json_read.h"
#include "support/http_client.h"
#include "support/program_suite.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::JackServer;
using testing::OndrelProcess;
using testing::RawConnection;
using testing::requestText;
using testing::roundTrip;
using testing::expectWav;
using testing::TempDir;
namespace fs = std::filesystem;

// The tests talk over HTTP to a program held in a static handle, started on the files that prepare
// writes. Most of them send tables of RouteRow through checkRouteRows, then follow longer
// sequences with call and doc. What one test selects can still be selected in the next:
// StyleSelectionAndLookup ends on jazz-bright, which StyleListsAndDocuments expects to find
// active, and StyleEditingThroughBothFamilies ends on a tenor style. The order of the tests
// therefore matters.
class Routes : public testing::ProgramSuite<Routes> {
 public:
  static void prepare(const TempDir& data, const JackServer&, OndrelProcess::Launch& launch) {
    // A user style whose id a URL cannot hold as it is.
    data.write("support/styles/odd.json",
               Json{{"id", kOddStyle}, {"name", "Odd"}, {"modId", "alto"}, {"params", {{"growl", 0.3}}}}.dump());
    // A capture long enough that its replay is still rendering while other
    // requests come and go: breath and one note held for a minute.
    std::string capture;
    // Each event becomes one line of JSON with its time in seconds and its raw MIDI bytes; the
    // first holds t 0.1 and bytes 176, 2, 90. Breath comes before the note so that the note starts
    // with air, and it returns to zero just after the note ends.
    for (const auto& [t, bytes] : std::vector<std::pair<double, std::vector<int>>>{
             {0.1, {0xB0, 2, 90}}, {0.1, {0x90, 61, 80}}, {60, {0x80, 61, 0}}, {60.01, {0xB0, 2, 0}}})
      capture += Json{{"t", t}, {"bytes", bytes}}.dump() + "\n";
    // The part of the file name before the first dot, "long", is the name by which the replay test
    // asks for this capture.
    data.write("recordings/captures/long.midi.jsonl", capture);
    launch.dataDir = data.path();
  }

 protected:
  // Sends one request on a connection of its own and returns the reply. It is static, so lambdas
  // in the tests can use it without capturing the fixture.
  static HttpReply call(const std::string& method, const std::string& path, const std::string& body = {},
                        const std::string& client = {}) {
    const std::uint16_t port = program->port();
    // The header carries its own line ending because it is spliced into the request's header
    // block. With no client the header is left out entirely, which the log then shows as source
    // "api".
    const std::string extra = client.empty() ? std::string() : "X-Pemblo-Client: " + client + "\r\n";
    // An empty POST body is sent as "{}", so rows may leave it blank. A POST with truly no body
    // cannot be made through this helper.
    return roundTrip(port, requestText(method, path, port, method == "POST" && body.empty() ? "{}" : body, extra));
  }
  // A body that is not JSON comes back as a null value instead of an empty optional.
  static Json doc(const HttpReply& r) { return parseJson(r.body).value_or(Json()); }
  // Takes the newest line as the last one in the list, so it must be called right after the change
  // under test, before another request can add a line of its own. It returns null when there are
  // no entries.
  static Json lastLogEntry() {
    const Json log = doc(call("GET", "/api/log"));
    const Json* entries = jsonMember(log, "entries");
    return entries && entries->is_array() && !entries->empty() ? entries->back() : Json();
  }

  // Space, '#', '?' and '%' each mean something else in a request line or URL, so this id only
  // survives a round trip if it is escaped. The preview test uses it for that.
  static inline constexpr const char* kOddStyle = "odd #1 ?%";
};

// One request and what its reply must be. The client field has an effect only in tests whose
// sender passes it on.
struct RouteRow {
  std::string method, path, body, client;
  int status;
  Json expected;  // members the reply must hold (an error's text as {"error": ...})
};

// Rows run in order against the same program, so a row sees the effects of those before it. The
// sender is a parameter so that a test can look at side effects between one row and the next. The
// ASSERT leaves only this function: the remaining rows are skipped, but the calling test goes on.
void checkRouteRows(const std::vector<RouteRow>& rows, const std::function<HttpReply(const RouteRow&)>& send) {
  for (const RouteRow& row : rows) {
    SCOPED_TRACE(row.method + " " + row.path + " " + row.body);
    const HttpReply r = send(row);
    EXPECT_EQ(r.status, row.status) << r.body;
    const auto got = parseJson(r.body);
    ASSERT_TRUE(got) << r.body;
    // Only the members named in the row are compared, each as a whole value: {"applied":
    // {"tuneA4": 442}} fails if anything else was applied too. An empty object checks just the
    // status and that the reply is JSON.
    for (const auto& [key, value] : row.expected.items()) EXPECT_EQ((*got)[key], value) << key;
  }
}

TEST_F(Routes, UnknownPathsAndMethods) {
  const Json notFound = {{"ok", false}, {"error", "không tìm thấy"}};
  // The last two rows use real paths with the wrong method: panic is served for POST and the log
  // for GET. Both answer exactly like a path that does not exist.
  checkRouteRows({{"GET", "/api/nothing", "", "", 404, notFound},
             {"GET", "/api/params/", "", "", 404, notFound},
             {"GET", "/API/params", "", "", 404, notFound},
             {"GET", "/api/panic", "", "", 404, notFound},
             {"POST", "/api/log", "", "", 404, notFound}},
            [](const RouteRow& r) { return call(r.method, r.path, r.body); });
}

TEST_F(Routes, StatusDocumentsOfTheRunningProgram) {
  const Json info = doc(call("GET", "/api/info"));
  EXPECT_EQ(info["port"], program->port());
  EXPECT_EQ(info["test_mode"], true);
  // Shows that the program works in the test's own folder, where prepare put its files.
  EXPECT_EQ(info["data"]["support"], (dir->path() / "support").string());
  const Json state = doc(call("GET", "/api/state"));
  // The same facts are read from two documents and compared with each other, so no rate or mod has
  // to be fixed here.
  EXPECT_EQ(state["output"]["sample_rate"], info["sample_rate"]);
  EXPECT_EQ(state["mod"]["id"], info["bank"]["mod"]);
  EXPECT_TRUE(doc(call("GET", "/api/live?spectrum=1"))["spectrum"].is_array());
  EXPECT_TRUE(doc(call("GET", "/api/midi/sources"))["sources"].is_array());
}

TEST_F(Routes, ParametersAndTheirChangeLines) {
  // Values may come inside "values" or directly at the top level. An unknown key is still a 200,
  // with ok false in the document, so a caller must look at ok and not only at the status.
  checkRouteRows({{"GET", "/api/params", "", "", 200, Json::object()},
             {"POST", "/api/params", R"({"values":{"tuneA4":442}})", "", 200, {{"ok", true}, {"applied", {{"tuneA4", 442}}}}},
             {"POST", "/api/params", R"({"tuneA4":441})", "ui", 200, {{"applied", {{"tuneA4", 441}}}}},
             {"POST", "/api/params", R"({"values":{"nope":1}})", "", 200, {{"ok", false}}},
             {"POST", "/api/params/reset", R"({"keys":["tuneA4"]})", "agent", 200, {{"ok", true}}},
             {"POST", "/api/params/reset", R"({"keys":[]})", "", 200, {{"ok", true}}}},
            [](const RouteRow& r) {
              const HttpReply reply = call(r.method, r.path, r.body, r.client);
              // The line has to be read here, before the next row runs and adds its own. The row
              // with the unknown key and the reset rows are left out of this check.
              if (r.path == "/api/params" && r.method == "POST" && r.body.find("nope") == std::string::npos) {
                // The change line carries the client kind as its source.
                const Json line = lastLogEntry();
                EXPECT_EQ(line["source"], r.client.empty() ? "api" : r.client);
                // The "ui" row sets 441 and the row without a client sets 442, so the expected
                // text follows from the client.
                EXPECT_NE(line["what"].get<std::string>().find(r.client == "ui" ? "441" : "442"), std::string::npos);
              }
              return reply;
            });
}

TEST_F(Routes, StyleSelectionAndLookup) {
  const Json noStyle = {{"ok", false}, {"error", "không có bản sax này"}};
  const Json notFound = {{"ok", false}, {"error", "không tìm thấy"}};
  // A number as id counts as no id, so {"id":5} gets the same answer as {}. The two families
  // differ: profiles/select gives 404 for a missing or unknown id, while styles/select gives 400
  // for a missing one and 409 for an unknown one. The last row fails because tenor-warm belongs to
  // another mod than alto.
  checkRouteRows({{"POST", "/api/profiles/select", "{}", "", 404, noStyle},
             {"POST", "/api/profiles/select", R"({"id":5})", "", 404, noStyle},
             {"POST", "/api/profiles/select", R"({"id":"no-such-style"})", "", 404, noStyle},
             {"GET", "/api/profiles/get", "", "", 404, notFound},
             {"GET", "/api/profiles/get?id=no-such-style", "", "", 404, notFound},
             {"POST", "/api/styles/select", "{}", "", 400, {{"ok", false}, {"error", "cần id"}}},
             {"POST", "/api/styles/select", R"({"id":"no-such-style"})", "", 409,
              {{"ok", false}, {"error", "không có style này"}}},
             {"POST", "/api/mods/select", R"({"id":"no-such-mod"})", "", 409,
              {{"ok", false}, {"error", "không có dòng sax 'no-such-mod'"}}},
             {"POST", "/api/mods/select", R"({"id":"alto","style":"tenor-warm"})", "", 409, {{"ok", false}}}},
            [](const RouteRow& r) { return call(r.method, r.path, r.body); });

  // Each selection is read back through the state document, its change line
  // under the client's kind.
  const Json tenor = doc(call("POST", "/api/styles/select", R"({"id":"tenor-warm"})", "ui"));
  ASSERT_EQ(tenor["ok"], true) << tenor;
  EXPECT_EQ(tenor["profile"]["id"], "tenor-warm");
  // Selecting a style also moves the program to the mod that the style belongs to.
  EXPECT_EQ(tenor["mod"]["id"], "tenor");
  EXPECT_EQ(doc(call("GET", "/api/state"))["profile"]["id"], "tenor-warm");
  EXPECT_EQ(lastLogEntry()["source"], "ui");
  // The 7 is not a string, so the style counts as not given and the mod is selected on its own.
  const Json alto = doc(call("POST", "/api/mods/select", R"({"id":"alto","style":7})", "agent"));
  ASSERT_EQ(alto["ok"], true) << alto;
  EXPECT_EQ(alto["mod"]["id"], "alto");
  EXPECT_EQ(doc(call("GET", "/api/state"))["mod"]["id"], "alto");
  EXPECT_EQ(lastLogEntry()["source"], "agent");
  const Json funk = doc(call("POST", "/api/mods/select", R"({"id":"alto","style":"alto-funk"})"));
  EXPECT_EQ(funk["profile"]["id"], "alto-funk") << funk;
  // Puts alto and jazz-bright back, because later tests check for them by name.
  ASSERT_EQ(call("POST", "/api/styles/select", R"({"id":"jazz-bright"})").status, 200);
}

// A file a reply names is served as audio.
TEST_F(Routes, PreviewsRenderAndTheirUrlsPlay) {
  const auto error = [](const std::string& text) { return Json{{"ok", false}, {"error", text}}; };
  // A style that does not exist is a 400 here, not the 404 that profiles/select gives for the same
  // text. The last row shows that preview does not answer GET.
  checkRouteRows({{"POST", "/api/styles/preview", "{}", "", 400, error("cần id")},
             {"POST", "/api/profiles/preview", R"({"id":7})", "", 400, error("cần id")},
             {"POST", "/api/profiles/preview", R"({"id":"no-such-style"})", "", 400, error("không có bản sax này")},
             {"GET", "/api/styles/preview", "", "", 404, error("không tìm thấy")}},
            [](const RouteRow& r) { return call(r.method, r.path, r.body); });

  // One plain id and one that needs escaping go through the same checks, so a fault in escaping
  // shows up as a failure of the second alone.
  for (const std::string& id : {std::string("alto-funk"), std::string(kOddStyle)}) {
    SCOPED_TRACE(id);
    const Json reply = doc(call("POST", "/api/styles/preview", Json{{"id", id}, {"phrase", "scale"}}.dump()));
    ASSERT_EQ(reply["ok"], true) << reply;
    const std::string url = reply["url"], file = reply["file"];
    EXPECT_TRUE(url.starts_with("/previews/")) << url;
    // A raw '#' would cut the URL at a fragment, a '?' would start a query and a space would end
    // the target in the request line. '%' is not searched for, because escapes are written with
    // it: '#' becomes %23.
    EXPECT_EQ(url.find_first_of("#? "), std::string::npos) << url;
    // The file on disk starts with the id as it is, unescaped, so for the odd style the file name
    // and the URL differ.
    EXPECT_EQ(fs::path(file).filename().string().rfind(id, 0), 0u) << file;
    EXPECT_NE(file.find("-scale-"), std::string::npos) << file;
    const double seconds = reply["seconds"];
    EXPECT_GT(seconds, 0);
    // Seconds are given to one decimal. 2.3 gives 23 on both sides, while 2.37 would give 23.7
    // against 24 and fail.
    EXPECT_DOUBLE_EQ(seconds * 10, std::round(seconds * 10));
    const HttpReply wav = call("GET", url);
    expectWav(wav, url);
    // Equal sizes tie the two names together: the URL serves the whole of the file that the reply
    // names.
    EXPECT_EQ(wav.body.size(), fs::file_size(file));
  }
  // Without a phrase, the demo; the profile family answers the same document.
  const Json demo = doc(call("POST", "/api/profiles/preview", R"({"id":"alto-funk"})"));
  ASSERT_EQ(demo["ok"], true) << demo;
  EXPECT_NE(demo["file"].get<std::string>().find("-demo-"), std::string::npos);
  expectWav(call("GET", demo["url"]), demo["url"]);
}

TEST_F(Routes, AbReferencesRenderAndTheirFiles) {
  const Json refs = doc(call("GET", "/api/ab/references"));
  EXPECT_EQ(refs["mod"], "alto");
  ASSERT_TRUE(refs["references"].is_array());
  ASSERT_FALSE(refs["references"].empty());
  const Json unknown = doc(call("GET", "/api/ab/references?mod=no-such-mod"));
  // An unknown mod is no error here: the reply has a null mod and an empty list.
  EXPECT_EQ(unknown["mod"], nullptr);
  EXPECT_EQ(unknown["references"], Json::array());
  const std::string ref = refs["references"][0]["id"];
  expectWav(call("GET", refs["references"][0]["url"]), "reference");

  // A reference of the wrong type is treated as missing and gets the same message. For an unknown
  // reference only the refusal is checked, not its wording.
  checkRouteRows({{"POST", "/api/ab/render", "{}", "", 400, {{"ok", false}, {"error", "cần reference"}}},
             {"POST", "/api/ab/render", R"({"reference":["x"]})", "", 400, {{"ok", false}, {"error", "cần reference"}}},
             {"POST", "/api/ab/render", R"({"reference":"no-such-reference"})", "", 400, {{"ok", false}}}},
            [](const RouteRow& r) { return call(r.method, r.path, r.body); });

  const Json ab = doc(call("POST", "/api/ab/render", Json{{"reference", ref}, {"style", "alto-funk"}}.dump()));
  // Stops here if the render was refused, since the lines below read URLs out of members that such
  // a reply need not have.
  ASSERT_TRUE(ab.contains("sim")) << ab;
  expectWav(call("GET", ab["sim"]["url"]), "render");
  expectWav(call("GET", ab["real"]["url"]), "reference");

  const HttpReply image = call("GET", "/mods/alto/image.png");
  EXPECT_EQ(image.status, 200);
  const std::string* cache = image.header("cache-control");
  // The header lookup gives a null pointer when the header is missing; the empty string turns that
  // into a failed comparison instead of a crash. 86400 seconds is one day.
  EXPECT_EQ(cache ? *cache : "", "max-age=86400");
}

TEST_F(Routes, StyleListsAndDocuments) {
  const Json notFound = {{"ok", false}, {"error", "không tìm thấy"}};
  // Lists and single lookups treat unknown names differently: get is a 404, while a list for an
  // unknown mod is a 200 that repeats the name with no styles in it. The rows naming alto and
  // jazz-bright depend on what earlier tests left selected.
  checkRouteRows({{"GET", "/api/styles/get", "", "", 404, notFound},
             {"GET", "/api/styles/get?id=no-such-style", "", "", 404, notFound},
             {"GET", "/api/styles/create", "", "", 404, notFound},
             {"GET", "/api/mods/get", "", "", 404, notFound},
             {"GET", "/api/mods/get?id=no-such-mod", "", "", 404, notFound},
             {"GET", "/api/styles", "", "", 200, {{"mod", "alto"}, {"active_mod", "alto"}, {"active", "jazz-bright"}}},
             {"GET", "/api/styles?mod=all", "", "", 200, {{"mod", "all"}}},
             {"GET", "/api/styles?mod=no-such-mod", "", "", 200, {{"mod", "no-such-mod"}, {"styles", Json::array()}}},
             {"GET", "/api/profiles", "", "", 200, {{"mod", "alto"}, {"active", "jazz-bright"}, {"modified", false}}},
             {"GET", "/api/mods", "", "", 200, {{"active", "alto"}}}},
            [](const RouteRow& r) { return call(r.method, r.path, r.body); });

  // Only "1" turns a flag on.
  const std::size_t everyStyle = doc(call("GET", "/api/styles?mod=all"))["styles"].size();
  EXPECT_EQ(doc(call("GET", "/api/profiles?all=1"))["profiles"].size(), everyStyle);
  // "true" leaves the flag off, so only part of the styles is listed. The strict comparison works
  // because there are styles of more than one mod, such as alto-funk and tenor-warm.
  EXPECT_LT(doc(call("GET", "/api/profiles?all=true"))["profiles"].size(), everyStyle);

  // Both families serve the style with its resolved values, each in its own document.
  const Json style = doc(call("GET", "/api/styles/get?id=tenor-warm"));
  EXPECT_EQ(style["id"], "tenor-warm");
  EXPECT_EQ(style["active"], false);
  EXPECT_TRUE(style.contains("mod_name"));
  EXPECT_TRUE(style["params"].is_object());
  // The style's own params sit beside a resolved set, which must not be empty.
  EXPECT_FALSE(style["resolved"]["params"].empty());
  EXPECT_TRUE(style["resolved"]["options"].is_object());
  const Json profile = doc(call("GET", "/api/profiles/get?id=tenor-warm"));
  EXPECT_EQ(profile["resolved"], style["resolved"]);
  // The active member belongs to the styles family's document only. The resolved values are the
  // part that both families share.
  EXPECT_FALSE(profile.contains("active"));

  // A mod's summary with its styles, without their settings.
  const Json alto = doc(call("GET", "/api/mods/get?id=alto"));
  EXPECT_EQ(alto["id"], "alto");
  ASSERT_FALSE(alto["styles"].empty());
  for (const Json& s : alto["styles"]) {
    EXPECT_EQ(s["modId"], "alto");
    EXPECT_FALSE(s.contains("params"));
  }
}

TEST_F(Routes, StyleEditingThroughBothFamilies) {
  const auto error = [](const std::string& text) { return Json{{"ok", false}, {"error", text}}; };
  // A name of spaces alone counts as no name. A numeric id is absent everywhere but is reported
  // differently: update says there is no such style, delete says an id is needed. Built-in styles
  // can be neither changed nor deleted.
  checkRouteRows({{"POST", "/api/styles/create", R"({"name":"   "})", "", 400, error("cần tên bản sax")},
             {"POST", "/api/profiles/create", R"({"name":"X","base":"no-such-style"})", "", 400,
              error("không có bản gốc 'no-such-style'")},
             {"POST", "/api/styles/update", R"({"id":"alto-funk","name":"Y"})", "", 400,
              error("bản có sẵn không sửa được; hãy tạo bản mới với base = alto-funk")},
             {"POST", "/api/styles/update", R"({"id":5})", "", 400, error("không có bản sax này")},
             {"POST", "/api/styles/delete", "{}", "", 400, error("cần id")},
             {"POST", "/api/profiles/delete", R"({"id":5})", "", 400, error("cần id")},
             {"POST", "/api/styles/delete", R"({"id":"alto-funk"})", "", 400, error("bản có sẵn không xoá được")},
             {"POST", "/api/styles/duplicate", R"({"id":"no-such-style"})", "", 400, error("không có style này")},
             {"POST", "/api/styles/duplicate", "{}", "", 400, error("cần id")}},
            [](const RouteRow& r) { return call(r.method, r.path, r.body); });

  // Created through one family, read, changed and deleted through the other.
  const Json created = doc(call("POST", "/api/styles/create", R"({"name":"  Đêm khuya  ","base":"alto-funk"})", "agent"));
  ASSERT_EQ(created["ok"], true) << created;
  const std::string id = created["style"]["id"];
  EXPECT_EQ(created["style"]["name"], "Đêm khuya");
  EXPECT_EQ(created["style"]["created_by"], "agent");
  EXPECT_TRUE(created["style"]["params"].is_object());  // the full document
  EXPECT_EQ(lastLogEntry()["source"], "agent");
  const HttpReply read = call("GET", "/api/profiles/get?id=" + id);
  EXPECT_EQ(read.status, 200);
  // The id is pasted unescaped into this body and into the URLs around it, so the test needs an id
  // without quotes or characters special to URLs, unlike kOddStyle.
  const Json updated = doc(call("POST", "/api/profiles/update", R"({"id":")" + id + R"(","description":"chậm"})"));
  EXPECT_EQ(updated["profile"]["description"], "chậm");
  EXPECT_EQ(doc(call("GET", "/api/styles/get?id=" + id))["description"], "chậm");
  EXPECT_EQ(call("POST", "/api/profiles/delete", R"({"id":")" + id + R"("})").status, 200);
  // Deleting through one family must be visible in the other, so the lookup goes through styles
  // although the deletion went through profiles.
  EXPECT_EQ(call("GET", "/api/styles/get?id=" + id).status, 404);

  // Saving the live sound: the short document.
  const Json saved = doc(call("POST", "/api/styles/save", R"({"name":"Live"})", "ui"));
  ASSERT_EQ(saved["ok"], true) << saved;
  EXPECT_FALSE(saved["style"].contains("params"));
  // A saved sound becomes the active style at once, without a separate select.
  EXPECT_EQ(saved["style"]["active"], true);

  // A duplicate asked to be selected becomes the active style.
  const Json copy = doc(call("POST", "/api/styles/duplicate", R"({"id":"tenor-warm","select":true})"));
  ASSERT_EQ(copy["ok"], true) << copy;
  EXPECT_EQ(doc(call("GET", "/api/styles"))["active"], copy["style"]["id"]);
  // The mod followed the duplicate to tenor and is not set back. The tests that expect alto come
  // earlier in the file.
  EXPECT_EQ(doc(call("GET", "/api/styles"))["active_mod"], "tenor");
}

TEST_F(Routes, PlayingEventsAndPanic) {
  const Json needEvents = {{"ok", false}, {"error", "cần events"}};
  // An empty list, a missing one, a value that is no list and a list with one entry that is no
  // object are all refused with the same text. In the fourth row the valid first event does not
  // save the request.
  checkRouteRows({{"POST", "/api/events", R"({"events":[]})", "", 400, needEvents},
             {"POST", "/api/events", "{}", "", 400, needEvents},
             {"POST", "/api/events", R"({"events":"on"})", "", 400, needEvents},
             {"POST", "/api/events", R"({"events":[{"t":0,"type":"on","a":60,"b":90},3]})", "", 400, needEvents},
             {"POST", "/api/events",
              R"({"events":[{"t":0.5,"type":"on","a":67,"b":90},{"t":1,"type":"off","a":67,"b":0}]})", "", 200,
              {{"ok", true}, {"count", 2}}},
             {"POST", "/api/play", R"({"phrase":"note","note":67,"seconds":0.3})", "", 200, {{"ok", true}}},
             {"POST", "/api/panic", "", "", 200, {{"ok", true}}},
             {"POST", "/api/midi/bluetooth", "", "", 200, Json::object()}},
            [](const RouteRow& r) { return call(r.method, r.path, r.body); });
  // A time that cannot be used refuses the whole list, naming the entry.
  const HttpReply far = call("POST", "/api/events", R"({"events":[{"t":0,"type":"on","a":60,"b":90},{"t":1e300,"type":"off","a":60}]})");
  // 1e300 is valid JSON and a finite double, so the parser lets it through and the refusal comes
  // from the check on event times.
  EXPECT_EQ(far.status, 400);
  const std::string message = doc(far).value("error", "");
  EXPECT_FALSE(message.empty());
  // The text must differ from the general one, since the list itself is well-formed.
  EXPECT_NE(message, "cần events");
}

TEST_F(Routes, LogSinceReadsADecimalIntegerElseZero) {
  // Makes sure the log has at least one entry, because back() below must not be called on an empty
  // list.
  call("POST", "/api/params", R"({"tuneA4":443})");
  const Json all = doc(call("GET", "/api/log"));
  // Text that is no number counts as 0 and gives the whole log. Comparing whole documents also
  // requires that reading the log adds no line to it.
  EXPECT_EQ(doc(call("GET", "/api/log?since=abc")), all);
  EXPECT_EQ(doc(call("GET", "/api/log?since=0")), all);
  const std::int64_t last = all["entries"].back()["id"].get<std::int64_t>();
  // since is exclusive: asking from the newest id leaves nothing.
  EXPECT_TRUE(doc(call("GET", "/api/log?since=" + std::to_string(last)))["entries"].empty());
}

// A replay render holds its request for as long as it takes; meanwhile the
// state route answers and the event stream keeps sending frames.
TEST_F(Routes, StateAndStreamAnswerWhileAReplayRenders) {
  const fs::path replays = dir->path() / "replays";
  // The folder may not exist until the first render starts. With the error code the iterator is
  // then simply at its end instead of throwing, and the answer is false.
  const auto rendering = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(replays, ec))
      if (entry.path().extension() == ".part") return true;
    return false;
  };
  // Set only after the reply has been stored. The reply itself is not atomic, so the test reads it
  // only after the join.
  std::atomic<bool> finished{false};
  HttpReply rendered;
  std::thread render([&] {
    const std::uint16_t port = program->port();
    // The answer comes only when the render is done, hence the long timeout.
    rendered = roundTrip(port,
                         requestText("POST", "/api/replay/render", port, R"({"capture":"long","style":"alto-funk"})"),
                         std::chrono::minutes(5));
    finished = true;
  });
  // Joined on every way out of the test.
  struct Joiner {
    // An ASSERT returns from the test, and destroying a std::thread that is still joinable ends
    // the whole process. This object is declared after the reply and the flag, so it is destroyed
    // first and the thread has finished before the variables it writes to go away.
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{render};
  // Under way once its partial file is there.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!rendering() && !finished && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // The wait also ends when the render finishes early or time runs out. In either case nothing
  // below would prove anything, so the test stops.
  ASSERT_TRUE(rendering()) << "no render seen; finished " << finished.load();

  RawConnection stream(program->port());
  stream.send(requestText("GET", "/api/stream", program->port()));
  const HttpReply state = call("GET", "/api/state");
  std::string text;
  // Reads until the start of a frame has arrived, with 30 seconds for the whole loop. The leading
  // newline ensures that the match is at the start of a line.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       text.find("\ndata: {") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
    text += stream.readSome(1, 1s);
  // Taken after both answers are in and before anything waits for the thread. If the render is
  // still going at this point, both answers came during it.
  const bool renderingStill = !finished;
  EXPECT_EQ(state.status, 200);
  EXPECT_TRUE(doc(state).contains("profile")) << state.body;
  EXPECT_NE(text.find("\ndata: {"), std::string::npos) << text.substr(0, 200);
  EXPECT_TRUE(renderingStill) << "the render ended before the answers came";

  // The explicit join makes the reply readable here. The Joiner then finds nothing left to join.
  render.join();
  EXPECT_EQ(rendered.status, 200) << rendered.body;
  // One style was asked for, so one render is expected.
  EXPECT_EQ(doc(rendered)["renders"].size(), 1u) << rendered.body;
}

// Every key a POST route reads, in every JSON type: only the statuses the
// routes give, and the program answers afterwards. The take routes are swept
// by TakeRoutes, whose program has a desktop of the test's own.
TEST_F(Routes, MistypedInputsNeverBringTheProgramDown) {
  // The program's table, listed from a table built the same way.
  const api::RouteTable table = api::coreRoutes({}, nullptr);
  // The table built here only supplies the list of routes and keys. The requests themselves go to
  // the running program through call.
  testing::sweepPostRoutes(
      table, [](const testing::SweptRoute& route) { return !route.take; },
      [](const std::string& path, const std::string& body) {
        const HttpReply r = call("POST", path, body);
        return testing::SweepReply{r.status, r.body};
      });
  // The sweep also reaches the routes that play notes, so a panic is sent before the last check.
  call("POST", "/api/panic");
  EXPECT_EQ(call("GET", "/api/params").status, 200);
}

}  // namespace
}  // namespace ondrel
