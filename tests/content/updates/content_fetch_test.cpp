/*
 * Runs fetchCatalog and fetchBlob through a real curl client against a local content server and
 * against the same tree read as a file mirror. The fixture's tests mostly put bytes into the tree,
 * often tell the server to misbehave, then compare the result or the error text. Blobs land in
 * tmp, so counting its entries afterwards shows whether a refused or broken download was cleaned
 * up. The server also records its hits, which lets the tests check etags, ranges, redirects and
 * the number of tries.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/atomic_file.h"
#include "content/updates/content_fetch.h"
#include "content/updates/fixtures/content_fixtures.h"
#include "content/updates/fixtures/fake_content_server.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::ContentTree;
using testing::errorOf;
using testing::FakeContentServer;
using testing::TempDir;
using Fault = FakeContentServer::Fault;

// Counts direct entries only. The blob tests rely on it to notice partial files that a failed
// fetch left behind.
std::size_t entriesIn(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Passes requests on and remembers them.
class RecordingClient : public HttpClient {
 public:
  // The wrapped client is kept by reference, so it must outlive this object.
  explicit RecordingClient(HttpClient& inner) : inner_(inner) {}
  HttpResponse perform(const HttpRequest& request) override {
    // Recorded before the call is passed on, so a request is kept even when the inner client
    // throws.
    requests.push_back(request);
    return inner_.perform(request);
  }
  std::vector<HttpRequest> requests;

 private:
  HttpClient& inner_;
};

class ContentFetchTest : public ::testing::Test {
 protected:
  // Declaration order matters: the tree is built inside dir and the server serves the tree, so
  // each must exist before the next. Destruction runs the other way, which ends the server before
  // its folder goes.
  TempDir dir;
  ContentTree tree{dir / "server"};
  FakeContentServer server{tree.v1()};
  // The first value is the idle limit and the second bounds a whole in-memory transfer. One idle
  // second keeps the stalled-body case short.
  CurlHttpClient client{HttpTimeouts{std::chrono::seconds(1), std::chrono::seconds(30)}};
  fs::path tmp = dir / "tmp";

  void SetUp() override { fs::create_directories(tmp); }
  std::string catalogURL() const { return server.base() + "beta/catalog.json"; }

  // Stores the bytes and returns the hash and size that truly describe them. Tests that need a
  // mismatch alter one of the two fields afterwards.
  ContentFile blob(const std::string& bytes) {
    tree.putBlob(bytes);
    return ContentFile{testing::sha256Hex(bytes), static_cast<std::int64_t>(bytes.size())};
  }
  std::string blobPath(const ContentFile& f) const { return "blobs/" + f.sha256; }
};

TEST_F(ContentFetchTest, CatalogBodyEtagAndRevalidation) {
  tree.putCatalog("beta", "catalog bytes");
  CatalogFetch first = fetchCatalog(client, catalogURL(), std::nullopt);
  EXPECT_TRUE(first.isNew);
  EXPECT_EQ(first.body, "catalog bytes");
  ASSERT_TRUE(first.etag);

  // Passing the earlier etag makes the request conditional. An unchanged catalog comes back as not
  // new and without a body, but the etag is still returned for the next round.
  CatalogFetch second = fetchCatalog(client, catalogURL(), first.etag);
  EXPECT_FALSE(second.isNew);
  EXPECT_FALSE(second.body);
  EXPECT_EQ(second.etag, first.etag);
  EXPECT_EQ(server.hits().back().ifNoneMatch, first.etag);

  // Once the server stops sending an ETag, the catalog counts as new again and the old etag must
  // not be carried over into the result.
  server.omitETag(true);
  CatalogFetch third = fetchCatalog(client, catalogURL(), first.etag);
  EXPECT_TRUE(third.isNew);
  EXPECT_FALSE(third.etag);
}

TEST_F(ContentFetchTest, CatalogSizeLimitIsTwoMillionBytes) {
  tree.putCatalog("beta", std::string(CATALOG_MAX_BYTES, ' '));
  // The limit is inclusive: 2,000,000 bytes pass and 2,000,001 are refused.
  EXPECT_EQ(fetchCatalog(client, catalogURL(), std::nullopt).body->size(), 2000000u);
  tree.putCatalog("beta", std::string(CATALOG_MAX_BYTES + 1, ' '));
  EXPECT_EQ(errorOf([&] { fetchCatalog(client, catalogURL(), std::nullopt); }), "catalog too big");
}

TEST_F(ContentFetchTest, CatalogFailures) {
  EXPECT_EQ(errorOf([&] { fetchCatalog(client, catalogURL(), std::nullopt); }), "catalog HTTP 404");
  tree.putCatalog("beta", "x");
  server.fault("beta/catalog.json", Fault::status, 503);
  EXPECT_EQ(errorOf([&] { fetchCatalog(client, catalogURL(), std::nullopt); }), "catalog HTTP 503");
  // A transport failure passes through unchanged: nothing listens there.
  EXPECT_THROW(fetchCatalog(client, "http://127.0.0.1:1/v1/beta/catalog.json", std::nullopt), TransportError);
}

TEST_F(ContentFetchTest, CatalogFromAFileMirrorHasNoLimitAndNoEtag) {
  tree.putCatalog("beta", std::string(CATALOG_MAX_BYTES + 10, ' '));
  // An etag is handed in on purpose: a file mirror ignores it, reports the catalog as new and
  // returns no etag of its own.
  CatalogFetch got = fetchCatalog(client, tree.fileBase() + "beta/catalog.json", std::string("\"x\""));
  EXPECT_TRUE(got.isNew);
  EXPECT_EQ(got.body->size(), CATALOG_MAX_BYTES + 10);
  EXPECT_FALSE(got.etag);
  EXPECT_THROW(fetchCatalog(client, tree.fileBase() + "other/catalog.json", std::nullopt), std::system_error);
}

TEST_F(ContentFetchTest, RedirectsAreFollowedOnlyToHttp) {
  tree.putCatalog("beta", "moved catalog");
  ContentFile f = blob(std::string(1000, 'r'));
  server.redirectAll(true);
  EXPECT_EQ(fetchCatalog(client, catalogURL(), std::nullopt).body, "moved catalog");
  fs::path got = fetchBlob(client, server.base(), f, tmp);
  EXPECT_EQ(*readFile(got), std::string(1000, 'r'));
  // The last recorded path carries the /moved prefix, which proves that the blob came through the
  // redirect and not from its first address.
  EXPECT_EQ(server.hits().back().path, "/moved/v1/" + blobPath(f));

  server.redirectAll(false);
  // The target exists, since the catalog was put there above, so the throw comes from refusing the
  // redirect and not from a missing file.
  server.redirectTo(tree.fileBase() + "beta/catalog.json");
  EXPECT_THROW(fetchCatalog(client, catalogURL(), std::nullopt), TransportError);
}

TEST_F(ContentFetchTest, BlobIsProvenAndNamedFresh) {
  ContentFile f = blob("blob body");
  fs::path a = fetchBlob(client, server.base(), f, tmp);
  // Fetching the same blob twice must give two separate files, so one download never overwrites
  // another.
  fs::path b = fetchBlob(client, server.base(), f, tmp);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), tmp);
  const std::string name = a.filename().string();
  // The name has the text form of a UUID: 36 characters with dashes at offsets 8, 13, 18 and 23.
  // The size is asserted first because the loop indexes into the name.
  ASSERT_EQ(name.size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(name[i], '-');
  EXPECT_EQ(name.find_first_of("abcdef"), std::string::npos) << "uppercase hexadecimal";
  EXPECT_EQ(*readFile(a), "blob body");
  EXPECT_EQ(entriesIn(tmp), 2u);
}

TEST_F(ContentFetchTest, RefusedBlobsLeaveNothingInTmp) {
  const std::string body(4096, 'z');
  ContentFile f = blob(body);
  // The message shows only the first 12 digits of the expected hash. A body that is too short or
  // too long gives this same text.
  const std::string mismatch = "file " + f.sha256.substr(0, 12) + " does not match its hash";

  struct Case {
    const char* name;
    Fault fault;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"404", Fault::status, 404, "file HTTP 404"},
      {"one byte short", Fault::truncate, 0, mismatch},
      {"one byte more", Fault::pad, 0, mismatch},
  };
  for (const auto& c : cases) {
    server.fault(blobPath(f), c.fault, c.status);
    EXPECT_EQ(errorOf([&] { fetchBlob(client, server.base(), f, tmp); }), c.message) << c.name;
    EXPECT_EQ(entriesIn(tmp), 0u) << c.name;
  }
  // A connection dropped mid-body, and a body that stalls, are transport errors.
  for (Fault fault : {Fault::cut, Fault::stall}) {
    server.fault(blobPath(f), fault);
    EXPECT_THROW(fetchBlob(client, server.base(), f, tmp), TransportError);
    EXPECT_EQ(entriesIn(tmp), 0u);
  }
  // Same bytes under a hash they do not have.
  ContentFile lie{std::string(64, 'e'), f.size};
  tree.putBlob(body);
  // The blob is copied under the false name so that the server finds it and sends a body of the
  // promised size. Only the hash can then give it away.
  fs::copy_file(tree.v1() / "blobs" / f.sha256, tree.v1() / "blobs" / lie.sha256);
  server.clearFaults();
  EXPECT_EQ(errorOf([&] { fetchBlob(client, server.base(), lie, tmp); }), "file eeeeeeeeeeee does not match its hash");
  EXPECT_EQ(entriesIn(tmp), 0u);
}

TEST_F(ContentFetchTest, BrokenDownloadsContinueWhereTheyStopped) {
  std::string body(300000, '\0');
  // The letters follow a cycle of 26 that starts a, p, e, because 7919 leaves 15 when divided by
  // 26. Pieces joined at a wrong offset would therefore nearly always differ from the original.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7919) % 26);
  ContentFile f = blob(body);

  struct Case {
    const char* name;
    Fault fault;
  };
  // A server that honours the range sends the rest; one that ignores it sends
  // the whole file again, which replaces the part already there.
  for (const Case& c : {Case{"range honoured", Fault::cutOnce}, Case{"range ignored", Fault::cutOnceIgnoringRange}}) {
    // Hits are cleared on each pass so that the expected count of two covers just the broken try
    // and its continuation.
    server.clearHits();
    server.fault(blobPath(f), c.fault);
    fs::path got = fetchBlob(client, server.base(), f, tmp);
    EXPECT_EQ(*readFile(got), body) << c.name;
    auto hits = server.hits();
    ASSERT_EQ(hits.size(), 2u) << c.name;
    // The first request asks for the whole file. The second must name a starting offset above
    // zero, or the bytes already received would be wasted.
    EXPECT_FALSE(hits[0].range) << c.name;
    ASSERT_TRUE(hits[1].range) << c.name;
    EXPECT_EQ(hits[1].range->rfind("bytes=", 0), 0u) << c.name;
    EXPECT_NE(*hits[1].range, "bytes=0-") << c.name << ": the part that arrived was asked again";
    // The finished file is removed before counting, so anything still in tmp is a leftover part.
    fs::remove(got);
    EXPECT_EQ(entriesIn(tmp), 0u) << c.name;
  }

  // A server that breaks every try after the first piece: given up once a
  // try brings nothing, with nothing left behind.
  server.clearHits();
  server.fault(blobPath(f), Fault::cut);
  EXPECT_THROW(fetchBlob(client, server.base(), f, tmp), TransportError);
  EXPECT_EQ(server.blobHits(), 2u);
  EXPECT_EQ(entriesIn(tmp), 0u);
}

TEST_F(ContentFetchTest, DownloadsOutlastTheWholeTransferLimitWhileDataFlows) {
  // Every piece arrives well within the idle limit; the whole takes longer
  // than the transfer limit, which bounds only bodies held in memory.
  CurlHttpClient slowLine{HttpTimeouts{std::chrono::seconds(30), std::chrono::seconds(1)}};
  const std::string body(8000, 'q');
  ContentFile f = blob(body);
  server.fault(blobPath(f), Fault::drip);
  EXPECT_EQ(*readFile(fetchBlob(slowLine, server.base(), f, tmp)), body);
  // A single hit shows that the transfer ran to its end in one go and was not cut by the
  // one-second limit and then resumed.
  EXPECT_EQ(server.blobHits(), 1u);
}

TEST_F(ContentFetchTest, BigFilesAvoidExpensiveNetworkUnlessAllowed) {
  RecordingClient recording(client);
  // The two sizes sit on either side of the 4,000,000 threshold given in the rules: the first is
  // not above it, the second is by one byte.
  ContentFile atLimit{std::string(64, '0'), 4000000};
  ContentFile overLimit{std::string(64, '1'), 4000001};
  for (bool allow : {false, true}) {
    for (const ContentFile& f : {atLimit, overLimit}) {
      // Nothing is served under these names; only the request matters here.
      EXPECT_THROW(fetchBlob(recording, server.base(), f, tmp, BlobFetchRules{4000000, allow}), ContentError);
    }
  }
  // The loops record in this order: at the limit, over it, then both again with expensive networks
  // allowed. Only index 1 is both too big and not allowed. The count also shows that a refused
  // answer is not retried.
  ASSERT_EQ(recording.requests.size(), 4u);
  EXPECT_FALSE(recording.requests[0].avoidExpensiveNetwork);
  EXPECT_TRUE(recording.requests[1].avoidExpensiveNetwork);
  EXPECT_FALSE(recording.requests[2].avoidExpensiveNetwork);
  EXPECT_FALSE(recording.requests[3].avoidExpensiveNetwork);
  EXPECT_EQ(recording.requests[1].maxBody, 4000001);
}

TEST_F(ContentFetchTest, FileMirrorBlobsAreProvenLikeDownloads) {
  ContentFile f = blob("mirrored");
  EXPECT_EQ(*readFile(fetchBlob(client, tree.fileBase(), f, tmp)), "mirrored");
  ContentFile wrongSize{f.sha256, f.size + 1};
  EXPECT_THROW(fetchBlob(client, tree.fileBase(), wrongSize, tmp), ContentError);
  // A blob missing from the mirror surfaces as a filesystem error, unlike a wrong size, which is a
  // ContentError.
  EXPECT_THROW(fetchBlob(client, tree.fileBase(), ContentFile{std::string(64, 'd'), 1}, tmp), fs::filesystem_error);
  EXPECT_EQ(server.hits().size(), 0u);
  // The one entry is the good fetch from the start of the test; both failures left nothing.
  EXPECT_EQ(entriesIn(tmp), 1u);
}

TEST(Sha256OfTest, DigestsOfEmptyAndMultiPieceFiles) {
  TempDir dir;
  EXPECT_EQ(sha256Of(dir.write("empty", "")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Three mebibytes plus 17 bytes, so reading in pieces has to cope with a short last one.
  std::string big(3 * 1048576 + 17, '\0');
  // The shifted term grows by one every 8192 bytes, so neighbouring blocks differ and hashing one
  // of them twice in place of the other would change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 13));
  EXPECT_EQ(sha256Of(dir.write("big", big)), testing::sha256Hex(big));
  EXPECT_THROW(sha256Of(dir / "missing"), std::system_error);
}

}  // namespace
}  // namespace ondrel
