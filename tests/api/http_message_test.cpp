// Request parsing, target decoding, the derived json/client values, the
// reply head and the checks every request passes.

#include <gtest/gtest.h>

#include <string>

#include "api/http_request.h"
#include "api/http_response.h"
#include "api/request_checks.h"

namespace ondrel::api {
namespace {

// Compares requests and replies, held as plain values with no socket, against literal
// expectations. Text goes through parseRequest, whose empty result means no complete request yet,
// and bare targets go through decodeTarget. The json, client and checkRequest cases fill an
// HTTPRequest by hand, so their header names must be lower case, as the parser stores them. A
// value streamed into an expectation names the row that failed.
TEST(RequestParser, GathersHeadAndBodyAsTheyArrive) {
  // Ten bytes follow the head but only five are declared, so cutting off EXTRA leaves the shortest
  // complete request.
  const std::string full =
      "post  /api/params   HTTP/1.1\r\nHost: 127.0.0.1:1\r\n  X-Thing :  a b \r\nno colon here\r\n"
      "x-thing: last\r\nContent-Length: 5\r\n\r\nhelloEXTRA";
  // Every prefix short of the declared body is incomplete.
  const std::size_t complete = full.size() - 5;
  for (std::size_t n = 0; n < complete; ++n) EXPECT_FALSE(parseRequest(full.substr(0, n))) << n;
  for (std::size_t n : {complete, full.size()}) {
    auto r = parseRequest(full.substr(0, n));
    ASSERT_TRUE(r) << n;
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->path, "/api/params");
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->headers.at("x-thing"), "last");
    EXPECT_EQ(r->headers.at("host"), "127.0.0.1:1");
    // Host, x-thing and content-length: the line without a colon is dropped, and the second
    // x-thing replaces the first.
    EXPECT_EQ(r->headers.size(), 3u);
  }
}

// Text that is no number counts as length zero, while a negative length or one above 8000000 is
// marked with x-bad-length. Both still give a request, so checkRequest can answer the marked one
// with 400.
TEST(RequestParser, ContentLengthRules) {
  struct Row {
    const char* value;
    std::size_t body;  // bytes taken as the body
    bool bad;
  };
  // The bytes after the head are xyz: 3 takes them all, 3x none. Numbers too long for 64 bits must
  // count as bad, not as unreadable text.
  const Row rows[] = {
      {"3", 3, false},         {"+3", 3, false},     {"0", 0, false},
      {"abc", 0, false},       {"3x", 0, false},     {"", 0, false},
      {"-1", 0, true},         {"8000001", 0, true}, {"99999999999999999999999999", 0, true},
      {"-99999999999999999999999", 0, true},
  };
  for (const Row& row : rows) {
    auto r = parseRequest(std::string("POST / HTTP/1.1\r\nContent-Length: ") + row.value + "\r\n\r\nxyz");
    ASSERT_TRUE(r) << row.value;
    EXPECT_EQ(r->body.size(), row.body) << row.value;
    EXPECT_EQ(r->headers.contains("x-bad-length"), row.bad) << row.value;
  }
  // The largest allowed length waits for its whole body.
  EXPECT_FALSE(parseRequest("POST / HTTP/1.1\r\nContent-Length: 8000000\r\n\r\nxyz"));
}

// The empty result is the same as for a request still arriving, so a caller needs its own limit on
// waiting.
TEST(RequestParser, UnusableRequestLinesAreNeverComplete) {
  for (const char* head : {"\r\n\r\n", "GET\r\n\r\n", "   GET   \r\nHost: x\r\n\r\n"}) EXPECT_FALSE(parseRequest(head)) << head;
  auto r = parseRequest("get /x\r\n\r\n");  // no version word is fine
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
}

TEST(RequestParser, InvalidUtf8InTheHeadIsReplaced) {
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  auto r = parseRequest("GET / HTTP/1.1\r\nx-name: a\xff" "b\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers.at("x-name"), "a\xEF\xBF\xBD" "b");
}

// The query is split before it is percent-decoded, so s=%3D%26 gives s the value "=&" instead of
// breaking apart. A plus stays a plus, empty pieces are skipped, and a repeated name keeps its
// last value.
TEST(RequestTarget, ReadAsUriReference) {
  using Q = std::map<std::string, std::string>;
  struct Row {
    const char* target;
    const char* path;
    Q query;
  };
  // Dot segments are decoded but not resolved: /%2e%2e/x becomes /../x. A bad escape in the query
  // loses the path as well, so /x?a=%zz gives "/".
  const Row rows[] = {
      {"/api/state", "/api/state", {}},
      {"/a%2Fb", "/a/b", {}},
      {"/rec/my%20take.wav", "/rec/my take.wav", {}},
      {"/caf%C3%A9", "/caf\xC3\xA9", {}},
      {"/%2e%2e/x", "/../x", {}},
      {"/x?a=1&a=2&b", "/x", Q{{"a", "2"}, {"b", ""}}},
      {"/x?q=a+b&r=%20&&", "/x", Q{{"q", "a+b"}, {"r", " "}}},
      {"/x?s=%3D%26", "/x", Q{{"s", "=&"}}},
      {"/x#frag?no=1", "/x", {}},
      {"http://127.0.0.1:47815/api/state?x=1", "/api/state", Q{{"x", "1"}}},
      {"//host/p", "/p", {}},
      // Unreadable targets route as "/".
      {"/%zz", "/", {}},
      {"/%4", "/", {}},
      {"/%C3%28", "/", {}},
      {"/%ED%A0%80", "/", {}},  // a surrogate
      {"/x?a=%zz", "/", {}},
      {"/a\"b", "/", {}},
      {"/a<b>", "/", {}},
      {"/a\\b", "/", {}},
      {"/a{b}", "/", {}},
      {"/\xC3\xA9", "/", {}},
      {"/a#b#c", "/", {}},
      {"/a[1]", "/", {}},
  };
  for (const Row& row : rows) {
    Target t = decodeTarget(row.target);
    EXPECT_EQ(t.path, row.path) << row.target;
    EXPECT_EQ(t.query, row.query) << row.target;
  }
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RequestBody, JsonIsAnObjectOrNothing) {
  HTTPRequest r;
  // The same request is reused with a new body, so json() must read the body afresh on each call.
  const auto json = [&](std::string body) {
    r.body = std::move(body);
    return r.json();
  };
  EXPECT_EQ(json(R"({"a":1,"b":"[{"})"), (Json{{"a", 1}, {"b", "[{"}}));
  // No body reads as an empty object; a body that is there but is no object
  // reads as nothing, so it is never taken for an empty request.
  EXPECT_EQ(json(""), Json::object());
  for (const char* body : {"[1]", "\"text\"", "5", "{bad", "{\"a\":1} trailing", "null", " "})
    EXPECT_EQ(json(body), std::nullopt) << body;
  // 64 levels are read; one more is refused unread.
  EXPECT_EQ(json("{\"a\":" + nested(63) + "}").value_or(Json())["a"].is_array(), true);
  // The outer object is a level too: 1 + 63 makes the 64 read above, 1 + 64 makes 65.
  EXPECT_EQ(json("{\"a\":" + nested(64) + "}"), std::nullopt);
  EXPECT_EQ(json("{\"a\":" + nested(100'000) + "}"), std::nullopt);
}

// When x-pemblo-client is present it decides alone, even if its value is unknown: script beside ui
// gives api. Case is ignored, and null in a row leaves that header out.
TEST(RequestClient, KindFromTheClientHeaders) {
  struct Row {
    const char* pemblo;
    const char* vurline;
    const char* kind;
  };
  const Row rows[] = {
      {nullptr, nullptr, "api"}, {"UI", nullptr, "ui"},    {"Agent", "ui", "agent"},
      {nullptr, "ui", "ui"},     {"script", "ui", "api"}, {"", nullptr, "api"},
  };
  for (const Row& row : rows) {
    HTTPRequest r;
    if (row.pemblo) r.headers["x-pemblo-client"] = row.pemblo;
    if (row.vurline) r.headers["x-vurline-client"] = row.vurline;
    EXPECT_EQ(r.client(), row.kind);
  }
}

TEST(Response, HeadCarriesLengthCloseAndCachePolicy) {
  HTTPResponse r = HTTPResponse::json(Json{{"a", 1}});
  EXPECT_EQ(r.body, R"({"a":1})");
  const std::string head = responseHead(r);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(head.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(head.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
  // A policy set on the response replaces the default, so no-store must be gone.
  r.headers["Cache-Control"] = "max-age=86400";
  EXPECT_EQ(responseHead(r).find("no-store"), std::string::npos);

  // 302 and 999 have no text of their own and fall back to OK.
  const std::pair<int, const char*> texts[] = {{200, "OK"}, {206, "Partial Content"}, {400, "Bad Request"},
                                               {403, "Forbidden"}, {404, "Not Found"}, {409, "Conflict"},
                                               {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
                                               {500, "Internal Server Error"}, {302, "OK"}, {999, "OK"}};
  for (auto [status, text] : texts) EXPECT_EQ(statusText(status), text) << status;
  HTTPResponse odd;
  odd.status = 299;
  EXPECT_TRUE(responseHead(odd).starts_with("HTTP/1.1 299 OK\r\n"));
}

TEST(Response, ErrorDocumentsAndBytesThatAreNotUtf8) {
  // Compared as text, so key order matters: error comes before ok.
  EXPECT_EQ(HTTPResponse::error("cần id").body, "{\"error\":\"cần id\",\"ok\":false}");
  EXPECT_EQ(HTTPResponse::error("x").status, 400);
  EXPECT_EQ(HTTPResponse::notFound().status, 404);
  EXPECT_EQ(Json::parse(HTTPResponse::notFound().body)["error"], "không tìm thấy");
  // A file name of raw bytes still gives a document, not "{}".
  const HTTPResponse r = HTTPResponse::json(Json{{"name", std::string("take\xff.wav")}});
  // JSON text is UTF-8, so the lone 0xff becomes U+FFFD.
  EXPECT_EQ(r.body, "{\"name\":\"take\xEF\xBF\xBD.wav\"}");
}

// The first failing check decides, in the order host, length, origin, content type. Rows breaking
// two rules pin this: a POST with origin null and no content type gets 403, not 415.
TEST(RequestChecks, InOrderWithTheirTexts) {
  struct Row {
    const char* method;
    std::vector<std::pair<const char*, const char*>> headers;
    int status;  // 0: passes
    const char* message;
  };
  // The host needs the right port but may be in any case, while an origin, if sent, must match
  // exactly: LOCALHOST passes in the first and fails in the second. POST needs a JSON content
  // type; PUT does not.
  const Row rows[] = {
      {"GET", {}, 403, "host không được phép"},
      {"GET", {{"host", "127.0.0.1"}}, 403, "host không được phép"},
      {"GET", {{"host", "127.0.0.1:47814"}}, 403, "host không được phép"},
      {"GET", {{"host", "example.com:47815"}}, 403, "host không được phép"},
      {"GET", {{"host", "127.0.0.1:47815"}}, 0, ""},
      {"GET", {{"host", "LOCALHOST:47815"}}, 0, ""},
      {"GET", {{"host", "x"}, {"x-bad-length", "1"}}, 403, "host không được phép"},
      {"GET", {{"host", "localhost:47815"}, {"x-bad-length", "1"}}, 400, "Content-Length không hợp lệ"},
      {"GET", {{"host", "localhost:47815"}, {"origin", "http://localhost:47815"}}, 0, ""},
      {"GET", {{"host", "localhost:47815"}, {"origin", "http://127.0.0.1:47815"}}, 0, ""},
      {"GET", {{"host", "localhost:47815"}, {"origin", "http://LOCALHOST:47815"}}, 403, "origin không được phép"},
      {"GET", {{"host", "localhost:47815"}, {"origin", "http://evil.example"}}, 403, "origin không được phép"},
      {"GET", {{"host", "localhost:47815"}, {"origin", "null"}}, 403, "origin không được phép"},
      {"POST", {{"host", "localhost:47815"}, {"origin", "null"}}, 403, "origin không được phép"},
      {"POST", {{"host", "localhost:47815"}}, 415, "Content-Type phải là application/json"},
      {"POST", {{"host", "localhost:47815"}, {"content-type", "text/plain"}}, 415, "Content-Type phải là application/json"},
      {"POST", {{"host", "localhost:47815"}, {"content-type", "Application/JSON; charset=UTF-8"}}, 0, ""},
      {"PUT", {{"host", "localhost:47815"}}, 0, ""},
  };
  for (const Row& row : rows) {
    HTTPRequest r;
    r.method = row.method;
    r.path = "/";
    for (auto [k, v] : row.headers) r.headers[k] = v;
    // The rows spell out this port, so both must change together.
    auto refusal = checkRequest(r, 47815);
    if (row.status == 0) {
      EXPECT_FALSE(refusal) << row.method << " " << (row.headers.empty() ? "" : row.headers.back().second);
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, row.status);
    EXPECT_EQ(Json::parse(refusal->body), (Json{{"ok", false}, {"error", row.message}}));
  }
}

}  // namespace
}  // namespace ondrel::api
