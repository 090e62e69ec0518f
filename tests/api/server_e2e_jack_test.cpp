// The server inside the real program, over a private dummy JACK server:
// checks, split requests, files and ranges as curl fetches them, the event
// stream, port retries, and a clean stop that removes server.json.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "support/http_client.h"
#include "support/program_suite.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpReply;
using testing::JackServer;
using testing::OndrelProcess;
using testing::parseReply;
using testing::RawConnection;
using testing::requestText;
using testing::roundTrip;
using testing::TempDir;

// Well above the 8,000,000 bytes that one reply to an open range carries, so the range test can
// see the cut. The tests here use a running program with a resource folder of their own, and speak
// to it over raw sockets or through curl. ProgramServer holds the tests that share that setup; the
// ProgramPorts tests start a program each, because they need certain ports to be taken first.
constexpr std::size_t kBigWav = 20'000'000;

std::string bigContent() {
  std::string s(kBigWav, '\0');
  // The pattern repeats only every 251 bytes, since 13 and 251 share no factor; byte 20 is 260 %
  // 251 = 9. A slice taken from a slightly wrong offset therefore does not compare equal.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 13 % 251);
  return s;
}

// The build's resource folder with a front end of our own: every other entry
// is linked, so the program finds its sound packages and rooms.
fs::path resourcesWithOwnUi(const TempDir& dir) {
  const fs::path res = dir / "resources";
  fs::create_directories(res);
  for (const auto& entry : fs::directory_iterator(testing::builtResources())) {
    const auto name = entry.path().filename();
    // Link targets are made absolute because a relative one would be looked up from the folder
    // that holds the link. Skipping "ui" also keeps the writes below out of the build's own
    // folder, which they would reach through a link.
    if (name != "ui" && name != "fallback.html") fs::create_symlink(fs::absolute(entry.path()), res / name);
  }
  dir.write("resources/ui/index.html", "<html>index</html>");
  dir.write("resources/ui/app.js", "export {}");
  dir.write("resources/fallback.html", "<html>fallback</html>");
  // The content is only the byte pattern, not real audio, so the audio/wav type that the range
  // test expects cannot come from looking inside the file.
  dir.write("resources/ui/big.wav", bigContent());
  return res;
}

// Runs a command, returns its standard output.
std::string run(const std::string& command) {
  // A command that cannot be started gives an empty string, and the exit status is dropped, so
  // callers judge by the output alone. The stream test needs this, because its curl is ended by a
  // time limit.
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class ProgramServer : public testing::ProgramSuite<ProgramServer> {
 public:
  static void prepare(const TempDir& folder, const JackServer&, OndrelProcess::Launch& launch) {
    launch.resources = resourcesWithOwnUi(folder);
  }

 protected:
  void SetUp() override {
    ProgramSuite::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function. Without this
    // check the next line could use a program that was never started.
    if (IsSkipped() || HasFatalFailure()) return;
    port = program->port();
  }
  // The host and port written here also become curl's Host header, which has to name the server's
  // own port to be accepted.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  HttpReply get(const std::string& target, const std::string& extra = {}) {
    return roundTrip(port, requestText("GET", target, port, {}, extra));
  }

  std::uint16_t port = 0;
};

TEST_F(ProgramServer, ChecksInOrder) {
  const std::string p = std::to_string(port);
  struct Row {
    std::string request;
    int status;
    std::string message;  // empty: not an error document
  };
  // The Host rows show that the port is required and must be the right one. Letter case is ignored
  // in Host but not in Origin. The POST with length 8000001 has no Content-Type either, yet it is
  // refused for its length, so the length is checked before the type. On a GET the length is not
  // looked at, and even "abc" is let through.
  const Row rows[] = {
      {"GET / HTTP/1.1\r\n\r\n", 403, "host không được phép"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "host không được phép"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port + 1) + "\r\n\r\n", 403, "host không được phép"},
      {"GET / HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n\r\n", 200, ""},
      {"GET /ui/app.js HTTP/1.1\r\nHost: localhost:" + p + "\r\nOrigin: http://LOCALHOST:" + p + "\r\n\r\n", 403,
       "origin không được phép"},
      {"GET /ui/app.js HTTP/1.1\r\nHost: localhost:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n\r\n", 200, ""},
      {"POST /api/panic HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 415, "Content-Type phải là application/json"},
      {"POST /api/panic HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 8000001\r\n\r\n", 400,
       "Content-Length không hợp lệ"},
      {"POST /api/panic HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: -1\r\n\r\n", 400,
       "Content-Length không hợp lệ"},
      {"GET /ui/app.js HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: abc\r\n\r\nignored", 200, ""},
      {"HEAD /ui/app.js HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 404, "không tìm thấy"},
      {"PUT /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 404, "không tìm thấy"},
  };
  for (const Row& row : rows) {
    // Sent as raw text, because the request helper would fill in a proper Host header.
    const HttpReply r = roundTrip(port, row.request);
    EXPECT_EQ(r.status, row.status) << row.request;
    ASSERT_TRUE(r.header("content-length")) << row.request;
    EXPECT_EQ(*r.header("connection"), "close");
    if (!row.message.empty()) {
      EXPECT_EQ(parseJson(r.body), (Json{{"ok", false}, {"error", row.message}})) << row.request;
    }
  }
}

TEST_F(ProgramServer, SplitRequestIsAnsweredOnce) {
  const std::string text = requestText("GET", "/ui/app.js", port);
  RawConnection c(port);
  // One byte per send, so the server has to collect the request over many reads and must not
  // answer before the blank line has arrived.
  for (char ch : text) {
    ASSERT_TRUE(c.send(std::string_view(&ch, 1)));
  }
  const HttpReply r = parseReply(c.readAll());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "export {}");
  EXPECT_EQ(*r.header("content-type"), "text/javascript; charset=utf-8");
}

TEST_F(ProgramServer, RootServesTheFrontEndOrItsPlaceholder) {
  EXPECT_EQ(get("/").body, "<html>index</html>");
  EXPECT_EQ(get("/simple").body, "<html>fallback</html>");
  const fs::path index = dir->path() / "resources/ui/index.html";
  // Moving the file while the program runs shows that it is looked up for each request. The checks
  // up to the move back are EXPECTs, so a failure cannot leave the file missing for the tests that
  // follow.
  fs::rename(index, index.string() + ".away");
  EXPECT_EQ(get("/").body, "<html>fallback</html>");
  EXPECT_EQ(get("/index.html").body, "<html>fallback</html>");
  fs::rename(index.string() + ".away", index);
  EXPECT_EQ(get("/index.html").body, "<html>index</html>");
  // %2e and %2E stand for a dot and %2F for a slash. fallback.html really exists one level above
  // ui, so these paths would give a 200 if the server followed them after decoding.
  for (const char* refused : {"/ui/", "/ui/%2e%2e/fallback.html", "/ui/..%2Ffallback.html", "/ui/%2E%2E/fallback.html"})
    EXPECT_EQ(get(refused).status, 404) << refused;
}

TEST_F(ProgramServer, RangesOfALargeWavAsCurlFetchesThem) {
  const std::string content = bigContent();
  const fs::path head = dir->path() / "head.txt", body = dir->path() / "body.bin";
  const auto curl = [&](const std::string& range) {
    // Old results go first, so a curl run that fails leaves empty strings and not the previous
    // answer.
    fs::remove(head);
    fs::remove(body);
    run("curl -sS -D " + head.string() + " -o " + body.string() + (range.empty() ? "" : " -r " + range) + " " +
        url("/ui/big.wav"));
    return std::make_pair(readFile(head).value_or(""), readFile(body, 64u << 20).value_or(""));
  };
  auto [h, b] = curl("0-");
  EXPECT_NE(h.find("HTTP/1.1 206 Partial Content"), std::string::npos) << h;
  // The open range is cut to 8,000,000 bytes, 0 to 7999999, while the total after the slash still
  // tells the client how much is left to fetch.
  EXPECT_NE(h.find("Content-Range: bytes 0-7999999/20000000"), std::string::npos) << h;
  EXPECT_NE(h.find("Content-Type: audio/wav"), std::string::npos) << h;
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary on a failure.
  EXPECT_TRUE(b == content.substr(0, 8'000'000));
  std::tie(h, b) = curl("19999990-");
  // Ten bytes are left from here, so the range ends at the last byte, 19999999, and no cut
  // applies.
  EXPECT_NE(h.find("Content-Range: bytes 19999990-19999999/20000000"), std::string::npos) << h;
  EXPECT_TRUE(b == content.substr(kBigWav - 10));
  // A range without a start counts from the end: the last 100 bytes, 19999900 to 19999999.
  std::tie(h, b) = curl("-100");
  EXPECT_TRUE(b == content.substr(kBigWav - 100));
  std::tie(h, b) = curl("");
  EXPECT_NE(h.find("HTTP/1.1 200 OK"), std::string::npos) << h;
  EXPECT_NE(h.find("Accept-Ranges: bytes"), std::string::npos) << h;
  // Without a range the whole file comes in one reply; the 8,000,000 limit applies to ranges only.
  EXPECT_TRUE(b == content);
  // The file's length is one past its last byte, so this is the smallest start that cannot be
  // served.
  std::tie(h, b) = curl("20000000-");
  EXPECT_NE(h.find("HTTP/1.1 416 Range Not Satisfiable"), std::string::npos) << h;
  EXPECT_NE(h.find("Content-Range: bytes */20000000"), std::string::npos) << h;
}

TEST_F(ProgramServer, StreamPreambleAndFramesForTwoClients) {
  RawConnection a(port), b(port);
  a.send(requestText("GET", "/api/stream", port));
  b.send(requestText("GET", "/api/stream", port));
  const std::string preamble =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive"
      "\r\n\r\nretry: 1000\n\n";
  ASSERT_EQ(preamble.size(), 114u);
  // Both streams are already open when A is read, so the frames sent to B in that time wait in its
  // socket and the two texts overlap.
  const std::string textA = a.readAll(1s), textB = b.readAll(1s);
  ASSERT_TRUE(textA.starts_with(preamble));
  ASSERT_TRUE(textB.starts_with(preamble));
  // Frames of one line of JSON each, roughly 30 a second.
  std::vector<std::string> framesA;
  // Goes from one blank line to the next. A frame cut off by the end of the reading has no blank
  // line after it and is left out instead of failing the JSON check.
  for (std::size_t at = preamble.size(), end; (end = textA.find("\n\n", at)) != std::string::npos; at = end + 2) {
    const std::string frame = textA.substr(at, end - at);
    ASSERT_TRUE(frame.starts_with("data: ")) << frame;
    ASSERT_TRUE(parseJson(frame.substr(6)).has_value()) << frame;
    framesA.push_back(frame);
  }
  // About 30 frames are expected from one second. The bounds are wide so that a slow machine does
  // not fail the test.
  EXPECT_GT(framesA.size(), 10u);
  EXPECT_LT(framesA.size(), 60u);
  // Both clients were sent the same frames in the same ticks.
  std::size_t shared = 0;
  // The blank line is part of the search, so a frame only matches up to its full end. One common
  // frame is enough, since the two clients start and stop at slightly different moments.
  for (const auto& f : framesA) shared += textB.find(f + "\n\n") != std::string::npos;
  EXPECT_GT(shared, 0u);

  // curl reads the stream as a browser would.
  const std::string viaCurl = run("curl -sS -N --max-time 1 " + url("/api/stream") + " 2>/dev/null");
  EXPECT_TRUE(viaCurl.starts_with("retry: 1000\n\ndata: ")) << viaCurl.substr(0, 100);
}

// Our own listener on a port.
struct Holder {
  explicit Holder(std::uint16_t p) {
    // Close-on-exec keeps the program started by the test from inheriting this socket.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(p);
    // False when the port is taken or the socket could not be made; port is meaningful only when
    // this is true.
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  // The port is held for exactly as long as this object lives, so a test must keep it until the
  // program has made its attempts.
  ~Holder() { ::close(fd); }
  int fd;
  bool ok;
  std::uint16_t port;
};

TEST(ProgramPorts, TwoTakenPortsMoveTheApiToTheThird) {
  ONDREL_SKIP_WITHOUT_PROGRAM();
  // Three free ports in a row below the range the system hands out to
  // outgoing connections, so no other test's client takes the third meanwhile.
  std::unique_ptr<Holder> first, second;
  // Random starting points from 20000 to 29999 make it unlikely that test runs in parallel pick
  // the same ports.
  std::mt19937 pick(std::random_device{}());
  for (int tries = 0; tries < 50 && !(second && second->ok); ++tries) {
    const auto p = static_cast<std::uint16_t>(20000 + pick() % 10000);
    first = std::make_unique<Holder>(p);
    second = std::make_unique<Holder>(static_cast<std::uint16_t>(p + 1));
    // The third port is only tried: this temporary closes at the end of the condition, which
    // leaves the port free for the program. Clearing second marks the attempt as failed and makes
    // the loop go on.
    if (!first->ok || !second->ok || !Holder(static_cast<std::uint16_t>(p + 2)).ok) second.reset();
  }
  if (!second || !second->ok) GTEST_SKIP() << "no three consecutive free ports";
  JackServer jack;
  OndrelProcess::Launch launch;
  launch.port = first->port;
  OndrelProcess program(jack, launch);
  const std::uint16_t third = static_cast<std::uint16_t>(first->port + 2);
  EXPECT_EQ(program.port(), third);
  // Waiting for this line also means that the failed attempts are over, so the output checked next
  // already holds the message about the first port.
  EXPECT_TRUE(program.waitForOutput("Ondrel API on http://127.0.0.1:" + std::to_string(third) + "/\n"));
  EXPECT_NE(program.output().find("! listener on " + std::to_string(first->port) + " failed: "), std::string::npos);
  // A missing file reads as an empty string, which is no JSON, so the ASSERT reports it.
  const auto info = parseJson(readFile(program.serverInfo()).value_or(""));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["url"], "http://127.0.0.1:" + std::to_string(third));
  EXPECT_EQ((*info)["test_mode"], true);
  EXPECT_EQ(roundTrip(third, requestText("GET", "/api/params", third)).status, 200);
  std::string why;
  EXPECT_TRUE(program.stop(&why)) << why;
}

TEST(ProgramPorts, TakenTopPortGivesUpAndTheProgramRunsOn) {
  ONDREL_SKIP_WITHOUT_PROGRAM();
  // The highest port there is, so the program has no next one to move up to.
  Holder top(65535);
  if (!top.ok) GTEST_SKIP() << "port 65535 is in use";
  JackServer jack;
  OndrelProcess::Launch launch;
  launch.port = 65535;
  // The API never comes up in this test, so waiting for it at launch would not succeed.
  launch.waitForApi = false;
  OndrelProcess program(jack, launch);
  EXPECT_TRUE(program.waitForOutput("! no free port for the API"));
  EXPECT_NE(program.output().find("! listener on 65535 failed: Address already in use"), std::string::npos);
  // Nothing is listening, so no address may be left for clients to find.
  EXPECT_FALSE(fs::exists(program.serverInfo()));
  std::string why;
  // The program must still stop cleanly although it never had a server running.
  EXPECT_TRUE(program.stop(&why)) << why;
}

}  // namespace
}  // namespace ondrel
