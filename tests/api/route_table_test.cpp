// Dispatch by exact method and path, typed inputs, and errors that never
// leave a request thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/routes/route_table.h"

namespace ondrel::api {
namespace {

// Requests are built by hand and given straight to dispatch or RouteInput, so matching, body
// checks, exception handling and input reading are tested with no socket or HTTP parser in
// between. Headers and query stay unset unless a test fills them, and the path is taken literally.
// Handlers answer with small JSON documents or count their calls, which shows whether a request
// got through to them.
HTTPRequest make(std::string method, std::string path, std::string body = {}) {
  HTTPRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  return r;
}

TEST(RouteTable, MatchesMethodAndPathExactly) {
  RouteTable table;
  table.add("GET", "/api/state", [](const RouteInput&) { return HTTPResponse::json(Json{{"r", "state"}}); });
  table.add("POST", "/api/styles/create", [](const RouteInput&) { return HTTPResponse::json(Json{{"r", "create"}}); });
  // A second handler for the same method and path is refused at registration. The route list
  // checked next shows that the refused entry left nothing behind.
  EXPECT_THROW(table.add("GET", "/api/state", [](const RouteInput&) { return HTTPResponse(); }), std::logic_error);
  using Route = std::pair<std::string, std::string>;
  EXPECT_EQ(table.routes(), (std::vector<Route>{{"GET", "/api/state"}, {"POST", "/api/styles/create"}}));
  // Near misses of both routes: a trailing slash, other letter case, another method. HEAD does not
  // fall back to the GET handler, and a known path with the wrong method is a 404 like an unknown
  // path.
  const std::pair<HTTPRequest, int> rows[] = {
      {make("GET", "/api/state"), 200},        {make("GET", "/api/state/"), 404},
      {make("GET", "/API/state"), 404},        {make("POST", "/api/state"), 404},
      {make("HEAD", "/api/state"), 404},       {make("PUT", "/api/styles/create"), 404},
      {make("GET", "/api/styles/create"), 404}, {make("POST", "/api/styles/create"), 200},
  };
  for (const auto& [request, status] : rows) {
    const HTTPResponse r = table.dispatch(request);
    EXPECT_EQ(r.status, status) << request.method << " " << request.path;
    if (status == 404) {
      EXPECT_EQ(r.body, HTTPResponse::notFound().body);
    }
  }
}

TEST(RouteTable, NoExceptionLeavesADispatch) {
  RouteTable table;
  // Reading "text" as a double makes the JSON library throw inside the handler.
  table.add("POST", "/a", [](const RouteInput& in) -> HTTPResponse {
    // A nested value of a type the handler did not expect.
    return HTTPResponse::json(Json{{"n", in.body.at("values").at("x").get<double>()}});
  });
  // An int is not a std::exception, so a catch of that type alone would let it through.
  table.add("POST", "/b", [](const RouteInput&) -> HTTPResponse { throw 42; });
  HTTPResponse r = table.dispatch(make("POST", "/a", R"({"values":{"x":"text"}})"));
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(Json::parse(r.body)["error"].get<std::string>().empty());
  EXPECT_EQ(table.dispatch(make("POST", "/b")).status, 500);
  // The same handler still works after having thrown. The 2 is read as a double and so is written
  // as 2.0.
  EXPECT_EQ(table.dispatch(make("POST", "/a", R"({"values":{"x":2}})")).body, R"({"n":2.0})");
}

TEST(RouteTable, ABodyThatIsNoObjectNeverReachesTheHandler) {
  RouteTable table;
  int calls = 0;
  table.add("POST", "/a", [&](const RouteInput& in) -> HTTPResponse {
    ++calls;
    return HTTPResponse::json(Json{{"keys", in.body.size()}});
  });
  struct Row {
    const char* what;
    std::string body;
  };
  // The 100-deep row is well-formed and its outermost value is an object, so its refusal comes
  // from a limit on nesting, not from syntax or type.
  const std::vector<Row> rows{
      {"cut short", R"({"values":{"volumeDb":-3)"},
      {"not JSON", "not json at all"},
      {"nested 100 deep", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"},
      {"an array", R"([{"id":"a"}])"},
      {"a string", R"("id")"},
      {"null", "null"},
  };
  for (const Row& row : rows) {
    const HTTPResponse r = table.dispatch(make("POST", "/a", row.body));
    EXPECT_EQ(r.status, 400) << row.what;
    EXPECT_EQ(r.body, HTTPResponse::error(kBodyNotObject, 400).body) << row.what;
  }
  // Checked before the request without a body, since that one does reach the handler and raises
  // the count to 1.
  EXPECT_EQ(calls, 0);
  // No body at all is still an empty request.
  EXPECT_EQ(table.dispatch(make("POST", "/a")).body, R"({"keys":0})");
  EXPECT_EQ(calls, 1);
}

TEST(RouteInput, TypedKeysCountOtherTypesAsAbsent) {
  HTTPRequest r = make("POST", "/x", R"({"id":5,"name":"a","on":true,"off":"true","data":{"k":1},
      "styles":["a","b"],"mixed":["a",1],"list":[1]})");
  // The key is written in lower case because no parser runs here to normalise it. The value is
  // mixed case to show that the client kind comes out lower-cased.
  r.headers["x-pemblo-client"] = "Agent";
  r.query = {{"spectrum", "true"}, {"all", "1"}, {"mod", ""}};
  const RouteInput in(r, r.json().value());
  EXPECT_EQ(in.client, "agent");
  EXPECT_EQ(in.string("id"), std::nullopt);
  EXPECT_EQ(in.string("name"), "a");
  EXPECT_EQ(in.boolean("on"), true);
  EXPECT_EQ(in.boolean("off"), std::nullopt);
  EXPECT_TRUE(in.object("data"));
  EXPECT_FALSE(in.object("styles"));
  EXPECT_EQ(in.strings("styles"), (std::vector<std::string>{"a", "b"}));
  // One element of another type makes the whole list absent; it is not shortened to the strings it
  // holds.
  EXPECT_EQ(in.strings("mixed"), std::nullopt);
  EXPECT_EQ(in.strings("name"), std::nullopt);
  EXPECT_TRUE(in.array("list"));
  EXPECT_FALSE(in.queryFlag("spectrum"));
  EXPECT_TRUE(in.queryFlag("all"));
  // A query key with an empty value is present as "", which callers can tell apart from a key that
  // was not sent.
  EXPECT_EQ(in.query("mod"), "");
  EXPECT_EQ(in.query("none"), std::nullopt);
}

}  // namespace
}  // namespace ondrel::api
