// Static and media files: path forms, byte ranges, content types, and what
// is never served (folders, FIFOs, paths out of ui/).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "api/static_files.h"
#include "support/temp_dir.h"

namespace ondrel::api {
namespace {

namespace fs = std::filesystem;
using ondrel::testing::TempDir;

// Fills `n` bytes with the letters a to w in turn, so a body read from the wrong offset differs
// unless the shift is a multiple of 23. Index 23 is `a` again, index 900 is `d` (900 % 23 = 3) and
// index 990 is `b`.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// The bytes a reply would send.
std::string bodyOf(const HTTPResponse& r) {
  // A reply carries its bytes either in memory or as an open file with an offset and a length;
  // without a file, `body` is the whole answer.
  if (!r.file) return r.body;
  std::string out(r.file->length(), '\0');
  // `pread` takes the offset as an argument and leaves the descriptor's own position alone. A
  // short read shrinks the result and a failed one empties it, so the caller's comparison fails on
  // the text.
  const ssize_t n = ::pread(r.file->fd(), out.data(), out.size(), static_cast<off_t>(r.file->offset()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// The pointer leads into `r.headers`, so it is valid only while `r` lives. Null means the header
// is absent, which several tests check for.
const std::string* headerOf(const HTTPResponse& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? nullptr : &it->second;
}

// Builds the request by hand, without an HTTP parser, which is why the header key is written in
// lower case here. A null `range` leaves the header out altogether, which differs from sending an
// empty one.
HTTPRequest get(std::string path, const char* range = nullptr) {
  HTTPRequest r;
  r.method = "GET";
  r.path = std::move(path);
  if (range) r.headers["range"] = range;
  return r;
}

TEST(ByteRanges, RangeAndSizeTable) {
  TempDir dir;
  const std::string content = pattern(1000);
  const fs::path file = dir.write("take.wav", content);
  struct Row {
    const char* range;  // nullptr: no header
    int status;
    // Both ends are inclusive, as in the HTTP header: 0 and 99 mean 100 bytes.
    std::int64_t start, end;  // bytes sent; for 416 unused
  };
  // The file has 1000 bytes, so `-100` starts at 1000 - 100 = 900, and `-5000` is cut to the whole
  // file. A start at or past 1000, an end before the start, or a suffix of 0 gives 416. An
  // unreadable number counts as missing: `x-10` acts like `-10` and `5-x` like `5-`. Of several
  // ranges the first non-empty one is sent, and `Bytes=` with a capital is ignored, giving a plain
  // 200.
  const Row rows[] = {
      {nullptr, 200, 0, 999},         {"bytes=0-99", 206, 0, 99},       {"bytes=0-", 206, 0, 999},
      {"bytes=990-", 206, 990, 999},  {"bytes=-100", 206, 900, 999},    {"bytes=-0", 416, 0, 0},
      {"bytes=-5000", 206, 0, 999},   {"bytes=500-400", 416, 0, 0},     {"bytes=1000-", 416, 0, 0},
      {"bytes=1000-1005", 416, 0, 0}, {"bytes=0-5000", 206, 0, 999},    {"bytes=0-9,20-29", 206, 0, 9},
      {"bytes=,5-9", 206, 5, 9},      {"bytes=x-10", 206, 990, 999},    {"bytes=x", 206, 0, 999},
      {"bytes=-", 206, 0, 999},       {"bytes=", 206, 0, 999},          {"Bytes=0-9", 200, 0, 999},
      {"bytes=5-x", 206, 5, 999},     {"bytes=+5-9", 206, 5, 9},        {"bytes=5-9-20", 206, 5, 9},
      {"bytes=99999999999999999999999-", 206, 0, 999},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.range ? row.range : "(none)");
    // `serve` gets the file directly, so the request path `/x` plays no part in finding it.
    const HTTPResponse r = serve(file, get("/x", row.range));
    EXPECT_EQ(r.status, row.status);
    // A 416 reply has no body and states just the size, so the checks on content below are
    // skipped.
    if (row.status == 416) {
      EXPECT_EQ(*headerOf(r, "Content-Range"), "bytes */1000");
      EXPECT_EQ(r.bodySize(), 0u);
      continue;
    }
    EXPECT_EQ(*headerOf(r, "Content-Type"), "audio/wav");
    EXPECT_EQ(*headerOf(r, "Accept-Ranges"), "bytes");
    // The `+ 1` turns the inclusive end into a count: 990 to 999 is 10 bytes.
    EXPECT_EQ(bodyOf(r), content.substr(static_cast<std::size_t>(row.start), static_cast<std::size_t>(row.end - row.start + 1)));
    const std::string* cr = headerOf(r, "Content-Range");
    if (row.status == 206) {
      ASSERT_TRUE(cr);
      EXPECT_EQ(*cr, "bytes " + std::to_string(row.start) + "-" + std::to_string(row.end) + "/1000");
    } else {
      // A full 200 reply must not claim to be a part of the file.
      EXPECT_FALSE(cr);
    }
  }
}

TEST(ByteRanges, OpenEndedRangesOfALongTakeAreCapped) {
  TempDir dir;
  const fs::path file = dir / "long.wav";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    // Extending with `ftruncate` gives 20,000,000 zero bytes without writing them.
    ASSERT_EQ(::ftruncate(fd, 20'000'000), 0);
    // Ten digits fill the very end, offsets 19,999,990 to 19,999,999, so a read of the tail can be
    // told from the zeros.
    ASSERT_EQ(::pwrite(fd, "0123456789", 10, 19'999'990), 10);
    ::close(fd);
  }
  // The cap is 8,000,000 bytes, so a range open from 0 ends at 7,999,999, while the header still
  // gives the full size. A player asks for the rest with further ranges.
  HTTPResponse r = serve(file, get("/x", "bytes=0-"));
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.file->length(), 8'000'000u);
  EXPECT_EQ(*headerOf(r, "Content-Range"), "bytes 0-7999999/20000000");
  // Ten bytes remain from here, fewer than the cap, so the range runs to the end of the file.
  r = serve(file, get("/x", "bytes=19999990-"));
  EXPECT_EQ(bodyOf(r), "0123456789");
  EXPECT_EQ(*headerOf(r, "Content-Range"), "bytes 19999990-19999999/20000000");
  // Without a range the whole file goes out, in pieces.
  r = serve(file, get("/x"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.file->length(), 20'000'000u);
}

TEST(ByteRanges, EmptyFileIgnoresTheRange) {
  TempDir dir;
  const fs::path file = dir.write("empty.json", "");
  // The cast gives the list one element type; a bare `nullptr` beside string literals would not
  // deduce.
  for (const char* range : {static_cast<const char*>(nullptr), "bytes=0-", "bytes=-5"}) {
    const HTTPResponse r = serve(file, get("/x", range));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.bodySize(), 0u);
    // The whole header map is compared, so neither `Accept-Ranges` nor `Content-Range` may appear
    // for an empty file.
    EXPECT_EQ(r.headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"}}));
  }
}

TEST(ByteRanges, OnlyRegularFilesAreServed) {
  TempDir dir;
  fs::create_directories(dir / "exports");
  // Nothing ever opens this pipe for writing, so a plain blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(serve(dir / "exports", get("/x")).status, 404);
  EXPECT_EQ(serve(dir / "pipe.wav", get("/x")).status, 404);  // would block a blocking open
  EXPECT_EQ(serve(dir / "missing.wav", get("/x")).status, 404);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(Mime, ByExtension) {
  // Case does not matter, and the extension counts only in the last path component: `dir.wav/file`
  // has none. A name that is just `.wav` has none either, and unknown extensions such as `.txt`
  // fall back to the generic type.
  const std::pair<const char*, const char*> rows[] = {
      {"a.html", "text/html; charset=utf-8"}, {"A.HTML", "text/html; charset=utf-8"},
      {"x.js", "text/javascript; charset=utf-8"}, {"s.css", "text/css; charset=utf-8"},
      {"d.json", "application/json"}, {"i.svg", "image/svg+xml"}, {"p.PNG", "image/png"},
      {"t.wav", "audio/wav"}, {"noext", "application/octet-stream"}, {"x.txt", "application/octet-stream"},
      {"dir.wav/file", "application/octet-stream"}, {".wav", "application/octet-stream"},
  };
  for (auto [name, type] : rows) EXPECT_EQ(mime(name), type) << name;
}

// Lays out a small resource tree and media folder and gives `site` three resolvers. The other
// media kinds stay unset, so their paths must end in 404.
class StaticPaths : public ::testing::Test {
 protected:
  StaticPaths() {
    dir.write("res/ui/index.html", "index");
    dir.write("res/ui/app.js", "app");
    dir.write("res/ui/sub/x.css", "css");
    dir.write("res/fallback.html", "fallback");
    dir.write("media/my take.wav", "take");
    dir.write("media/ref.wav", "ref");
    dir.write("media/alto.png", "png");
    site.resources = dir / "res";
    site.media.recording = [this](const std::string& name) -> std::optional<fs::path> {
      // Each resolver logs its question before deciding, so a test can tell a path refused earlier
      // from one refused by the resolver.
      asked.push_back("recording:" + name);
      if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return std::nullopt;
      return dir / "media" / name;
    };
    site.media.referenceAudio = [this](const std::string& mod, const std::string& ref) -> std::optional<fs::path> {
      asked.push_back("ref:" + mod + ":" + ref);
      // This answers any pair of names, so a refused `/refs/` path must have been stopped before
      // it got here.
      return dir / "media/ref.wav";
    };
    site.media.modImage = [this](const std::string& id) -> std::optional<fs::path> {
      asked.push_back("image:" + id);
      if (id != "alto") return std::nullopt;
      return dir / "media/alto.png";
    };
  }

  // "": not a static path; else the status and the body (or the error).
  std::string fetch(const std::string& path) {
    auto r = staticFile(get(path), site);
    if (!r) return "";
    return std::to_string(r->status) + " " + bodyOf(*r);
  }

  TempDir dir;
  StaticSite site;
  std::vector<std::string> asked;
};

TEST_F(StaticPaths, FormsAndRefusals) {
  // Taken from the library's own reply, so the rows don't depend on the wording of the error.
  const std::string notFound = "404 " + HTTPResponse::notFound().body;
  // The two paths with a NUL byte need explicit lengths (10 + 1 + 1 = 12 and 23 + 1 = 24), since a
  // string built from the bare literal would stop at the NUL. `/ui/../fallback.html` names a file
  // that exists, so its 404 shows a refusal and not a missing file.
  const std::pair<std::string, std::string> rows[] = {
      {"/simple", "200 fallback"},
      {"/", "200 index"},
      {"/index.html", "200 index"},
      {"/ui/app.js", "200 app"},
      {"/ui/sub/x.css", "200 css"},
      {"/ui/", notFound},
      {"/ui/sub", notFound},
      {"/ui/../fallback.html", notFound},
      {"/ui/sub/..", notFound},
      {"/ui/a..b", notFound},
      {"/ui//etc/passwd", notFound},
      {std::string("/ui/app.js\0x", 12), notFound},
      {"/recordings/my take.wav", "200 take"},
      {"/recordings/missing.wav", notFound},
      {"/recordings/../res/fallback.html", notFound},
      {std::string("/recordings/my take.wav\0", 24), notFound},
      {"/previews/a.wav", notFound},  // no resolver yet
      {"/replays/a.wav", notFound},
      {"/captures/a.wav", notFound},
      {"/refs/alto/phrase1.wav", "200 ref"},
      {"/refs//alto//phrase1.wav", "200 ref"},
      {"/refs/alto/phrase1.mp3", notFound},
      {"/refs/alto/x/phrase1.wav", notFound},
      {"/refs/phrase1.wav", notFound},
      {"/mods/alto/image.png", "200 png"},
      {"/mods/tenor/image.png", notFound},
      {"/mods//image.png", notFound},
      {"/mods/alto/x/image.png", notFound},
      {"/mods/alto/image.jpg", notFound},
      {"/api/state", ""},
      {"/recordings", ""},
      {"/uix", ""},
  };
  for (const auto& [path, expected] : rows) EXPECT_EQ(fetch(path), expected) << path;
  // Order and repeats count. The reference name arrives without `.wav`, doubled slashes collapse
  // to the same question, and paths with a NUL byte, a wrong extension or a wrong number of parts
  // never reach a resolver.
  EXPECT_EQ(asked, (std::vector<std::string>{"recording:my take.wav", "recording:missing.wav",
                                             "recording:../res/fallback.html", "ref:alto:phrase1",
                                             "ref:alto:phrase1", "image:alto", "image:tenor"}));
}

TEST_F(StaticPaths, RootFallsBackToThePlaceholderPage) {
  // The files are removed one at a time: without the index `/` gives the fallback page, and
  // without both it gives 404.
  fs::remove(dir / "res/ui/index.html");
  EXPECT_EQ(fetch("/"), "200 fallback");
  fs::remove(dir / "res/fallback.html");
  EXPECT_EQ(fetch("/"), "404 " + HTTPResponse::notFound().body);
  EXPECT_EQ(fetch("/simple"), "404 " + HTTPResponse::notFound().body);
}

TEST_F(StaticPaths, ModImagesMayBeCachedOthersNot) {
  // A partial reply must keep the cache header as well; 86400 seconds is one day.
  auto r = staticFile(get("/mods/alto/image.png", "bytes=0-1"), site);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(*headerOf(*r, "Cache-Control"), "max-age=86400");
  EXPECT_EQ(*headerOf(*r, "Content-Type"), "image/png");
  // The 404 for an unknown mod must not be cacheable, or an image added later could stay hidden.
  r = staticFile(get("/mods/tenor/image.png"), site);
  EXPECT_FALSE(headerOf(*r, "Cache-Control"));
  r = staticFile(get("/ui/app.js"), site);
  EXPECT_FALSE(headerOf(*r, "Cache-Control"));
}

}  // namespace
}  // namespace ondrel::api
