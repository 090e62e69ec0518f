// The software-update front against a feed server on 127.0.0.1: the feed
// table, the schedule over simulated days, the edge cases of configuration,
// and what a check writes. Checks run on worker threads and answer through a
// ManualMainQueue that the test pumps.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "common/main_queue.h"
#include "content/updates/fixtures/fake_content_server.h"
#include "content/updates/http_client.h"
#include "feed_signing.h"
#include "shell/defaults/user_defaults.h"
#include "shell/updates/app_updates.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeContentServer;
using testing::TempDir;
using Kind = UpdateAnswer::Kind;

// Runs AppUpdates against a loopback feed server, with feeds signed by test keys and a main queue
// whose time the test moves. A test publishes a feed, makes an AppUpdates and calls start();
// advancing the queue then sets off the scheduled check, and settle() pumps until the worker's
// reply has arrived. Scheduled checks show up in the presenter's announcements or on stderr,
// checkNow() in its answers. The last announced build lives in the user defaults, so the tests
// choose with care when to share that file and when to replace it. Reading UpdateSettings from a
// file is tested separately at the end.
std::array<unsigned char, 32> seed(unsigned char b) {
  std::array<unsigned char, 32> s{};
  s.fill(b);
  return s;
}

// Given fields replace the base ones by key: payload({}) keeps build 11, one above the "10" of
// settings(), while {"build", 3} makes an older release. A null value does not remove its key; it
// stays in the payload as null.
std::string payload(Json fields) {
  Json p = {{"version", "1.2"}, {"build", 11}, {"page", "https://ondrel.example/releases/1.2"}, {"notes", "Tiếng sáo ấm hơn."}};
  for (auto& [k, v] : fields.items()) p[k] = v;
  return p.dump();
}

// Takes payload and signature separately, so a row can pair a signature with text it was not made
// for; signedFeed() gives the matching pair.
std::string envelope(const std::string& format, const std::string& payloadB64, const std::string& signatureB64) {
  return Json{{"format", format}, {"payload", payloadB64}, {"signature", signatureB64}}.dump();
}

// Keeps the two ways out apart: announce() is where scheduled checks report a new build, answer()
// is where checkNow() replies.
class RecordingPresenter final : public UpdatePresenter {
 public:
  void announce(const UpdateRelease& release) override { announced.push_back(release); }
  void answer(const UpdateAnswer& answer) override { answers.push_back(answer); }
  void clear() {
    announced.clear();
    answers.clear();
  }
  std::vector<UpdateRelease> announced;
  std::vector<UpdateAnswer> answers;
};

class AppUpdatesTest : public ::testing::Test {
 public:  // the feed table's rows build their feeds from it
  // Declared first because the server and the defaults below build their paths from it; it is also
  // destroyed last, after the server has gone.
  TempDir dir;
  FakeContentServer server{dir / "server" / "v1"};
  FeedSigningKey key = FeedSigningKey::fromSeed(seed(1));
  // A different seed gives a key that does not belong to the public key in settings(), for the row
  // whose feed is signed by someone else.
  FeedSigningKey otherKey = FeedSigningKey::fromSeed(seed(2));
  ManualMainQueue queue;
  RecordingPresenter presenter;
  // Held by pointer so that a test can swap in a new object, either on another file for a clean
  // state or on the same file to act as a restart.
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(UserDefaults::fileIn(dir / "data" / "support"));

  std::string feedUrl() const { return server.base() + "feed.json"; }
  // The path has to match the server's folder and feedUrl(): the server serves server/v1, and the
  // request arrives as /v1/feed.json.
  void publish(const std::string& bytes) const { dir.write("server/v1/feed.json", bytes); }
  std::string signedFeed(const std::string& p) const { return signedUpdateFeed(p, key); }

  UpdateSettings settings() const {
    UpdateSettings s;
    s.enabled = true;
    s.feed = feedUrl();
    s.publicKey = key.publicKeyBase64();
    s.version = "1.1";
    // The running build is text here and a number in the feed, and the two must compare as
    // numbers: 3 is older than 10, although "3" sorts after "10" as text.
    s.build = "10";
    return s;
  }

  std::unique_ptr<AppUpdates> make(UpdateSettings s) {
    // A stalled feed fails after a second rather than the program's 30.
    auto http = std::make_shared<CurlHttpClient>(HttpTimeouts{std::chrono::seconds(1), std::chrono::seconds(60)});
    // Hands over the object `defaults` points to at this moment, so a test that replaces
    // `defaults` must make a new AppUpdates as well.
    return std::make_unique<AppUpdates>(std::move(s), queue, *defaults, presenter, std::move(http));
  }

  // Pumps the main queue until every check under way has answered.
  void settle(const AppUpdates& updates) {
    // Real time, unlike the schedule: the requests go to a real server on worker threads, and the
    // queue's simulated clock is not advanced in here.
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      queue.runPending();
      if (!updates.checking()) return;
      // A fatal failure leaves settle() alone, not the calling test, which carries on with its own
      // checks.
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "a check did not answer";
      queue.waitForPosted(50ms);
    }
  }

  // Counts requests for the feed alone, which lets tests prove that a refused or unscheduled check
  // never reached the server.
  std::size_t feedHits() const {
    std::size_t n = 0;
    for (const auto& h : server.hits())
      if (h.path == "/v1/feed.json") ++n;
    return n;
  }
};

struct FeedRow {
  const char* name;
  // The feed's bytes; the fault the server answers with instead, if any.
  std::function<std::string(const AppUpdatesTest&)> feed;
  Kind kind;
  // Read for rows of kind `failed` alone; in the others the default has no meaning.
  UpdateFailure failure = UpdateFailure::network;
  std::optional<FakeContentServer::Fault> fault = std::nullopt;
  int status = 0;
};

// The new character is another Base64 letter and differs from the old one in every case: 'A'
// becomes 'B', anything else becomes 'A'. The length stays the same. `at` must lie inside the
// text.
std::string flipChar(std::string s, std::size_t at) {
  s[at] = s[at] == 'A' ? 'B' : 'A';
  return s;
}

// Pads a feed with trailing white space (still valid JSON) to `size` bytes.
std::string padded(std::string feed, std::size_t size) {
  // resize() would also cut a longer feed, so `size` must exceed the feed's length. The signature
  // still holds, since it covers the payload and not the bytes around it. 65536 bytes are accepted
  // and 65537 refused.
  feed.resize(size, ' ');
  return feed;
}

TEST_F(AppUpdatesTest, EachFeedGivesItsAnswerAndOnlyANewerBuildIsAnnounced) {
  // Each row is checked twice with the same feed, once by the schedule and once by checkNow(), and
  // both results are compared with the row.
  const std::vector<FeedRow> rows = {
      {"good and newer", [](const auto& t) { return t.signedFeed(payload({})); }, Kind::newer},
      {"good, same build", [](const auto& t) { return t.signedFeed(payload({{"build", 10}})); }, Kind::upToDate},
      {"a replayed older feed", [](const auto& t) { return t.signedFeed(payload({{"build", 3}})); }, Kind::upToDate},
      {"64 KiB exactly", [](const auto& t) { return padded(t.signedFeed(payload({})), 64 * 1024); }, Kind::newer},
      {"a flipped payload byte",
       [](const auto& t) {
         const std::string p = payload({});
         return envelope(kUpdateFeedFormat, flipChar(base64Original(p), 10), t.key.signBase64(p));
       },
       Kind::failed, UpdateFailure::signature},
      {"a flipped signature byte",
       [](const auto& t) {
         const std::string p = payload({});
         return envelope(kUpdateFeedFormat, base64Original(p), flipChar(t.key.signBase64(p), 5));
       },
       Kind::failed, UpdateFailure::signature},
      {"a line break in the Base64",
       [](const auto& t) {
         const std::string p = payload({});
         std::string b = base64Original(p);
         b.insert(40, "\n");
         return envelope(kUpdateFeedFormat, b, t.key.signBase64(p));
       },
       Kind::failed, UpdateFailure::signature},
      {"signed by another key", [](const auto& t) { return signedUpdateFeed(payload({}), t.otherKey); }, Kind::failed,
       UpdateFailure::signature},
      {"an unknown format",
       [](const auto& t) {
         const std::string p = payload({});
         return envelope("ondrel-update-2", base64Original(p), t.key.signBase64(p));
       },
       Kind::failed, UpdateFailure::format},
      {"not JSON", [](const auto&) { return std::string("<html>moved</html>"); }, Kind::failed, UpdateFailure::format},
      {"build 0", [](const auto& t) { return t.signedFeed(payload({{"build", 0}})); }, Kind::failed,
       UpdateFailure::release},
      {"build negative", [](const auto& t) { return t.signedFeed(payload({{"build", -12}})); }, Kind::failed,
       UpdateFailure::release},
      {"build as text", [](const auto& t) { return t.signedFeed(payload({{"build", "12"}})); }, Kind::failed,
       UpdateFailure::release},
      {"build not whole", [](const auto& t) { return t.signedFeed(payload({{"build", 11.5}})); }, Kind::failed,
       UpdateFailure::release},
      {"page over http",
       [](const auto& t) { return t.signedFeed(payload({{"page", "http://ondrel.example/releases/1.2"}})); },
       Kind::failed, UpdateFailure::release},
      {"no notes", [](const auto& t) { return t.signedFeed(payload({{"notes", nullptr}})); }, Kind::failed,
       UpdateFailure::release},
      {"64 KiB + 1", [](const auto& t) { return padded(t.signedFeed(payload({})), 64 * 1024 + 1); }, Kind::failed,
       UpdateFailure::tooLarge},
      {"HTTP 404", [](const auto& t) { return t.signedFeed(payload({})); }, Kind::failed, UpdateFailure::status,
       FakeContentServer::Fault::status, 404},
      {"a stalled body", [](const auto& t) { return t.signedFeed(payload({})); }, Kind::failed,
       UpdateFailure::network, FakeContentServer::Fault::stall},
  };
  int n = 0;
  for (const FeedRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new file for each row: with a shared one, build 11 would count as announced after the
    // first row, and later rows of kind `newer` would stay silent.
    defaults = std::make_unique<UserDefaults>(UserDefaults::fileIn(dir / ("row" + std::to_string(n++))));
    presenter.clear();
    // Runs before the row's own fault is set, so a 404 or a stall from an earlier row cannot carry
    // over.
    server.clearFaults();
    if (row.fault) server.fault("feed.json", *row.fault, row.status);
    publish(row.feed(*this));
    auto updates = make(settings());

    ::testing::internal::CaptureStderr();
    updates->start();
    queue.advance(AppUpdates::kFirstCheck);
    settle(*updates);
    // The capture ends before checkNow(), so `err` holds the report of the scheduled check alone.
    const std::string err = ::testing::internal::GetCapturedStderr();
    updates->checkNow();
    settle(*updates);

    // Two checks but one answer: the scheduled one does not go through answer().
    ASSERT_EQ(presenter.answers.size(), 1u);
    const UpdateAnswer& a = presenter.answers[0];
    EXPECT_EQ(a.kind, row.kind);
    if (row.kind == Kind::failed) {
      EXPECT_EQ(a.failure, row.failure);
      EXPECT_TRUE(presenter.announced.empty());
      // The text is built from the answer of checkNow() and compared with what the scheduled check
      // printed; this works because both saw the same feed and failed alike.
      EXPECT_EQ(err, "Ondrel: không kiểm tra được bản cập nhật: " + updateFailureText(a, "vi") + "\n");
      // For the 404 row the detail must read "404"; rows with status 0 expect no particular
      // detail.
      if (row.status) {
        EXPECT_EQ(a.detail, std::to_string(row.status));
      }
    } else {
      // An answer of kind `upToDate` carries the release too: the row with build 3 still reports
      // version "1.2".
      EXPECT_EQ(a.release.version, "1.2");
      EXPECT_EQ(a.release.page, "https://ondrel.example/releases/1.2");
      EXPECT_EQ(a.release.notes, "Tiếng sáo ấm hơn.");
      EXPECT_EQ(presenter.announced.size(), row.kind == Kind::newer ? 1u : 0u);
      if (!presenter.announced.empty()) {
        EXPECT_EQ(presenter.announced[0], a.release);
      }
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(AppUpdatesTest, ScheduledChecksAnnounceEachNewBuildOnceAndCheckNowAlwaysAnswers) {
  publish(signedFeed(payload({})));
  auto updates = make(settings());
  updates->start();
  updates->start();  // keeps the first schedule: still one check a day

  // Stops one second short of the first check to show that nothing is requested early; the next
  // second sets it off.
  queue.advance(AppUpdates::kFirstCheck - 1s);
  EXPECT_EQ(feedHits(), 0u);
  queue.advance(1s);
  settle(*updates);
  ASSERT_EQ(presenter.announced.size(), 1u);
  EXPECT_EQ(presenter.announced[0].build, 11);
  // This stored number is what keeps the following daily checks silent about build 11.
  EXPECT_EQ(defaults->integer(kLastAnnouncedBuildKey), 11);

  for (int day = 1; day <= 3; ++day) {
    queue.advance(AppUpdates::kPeriod);
    settle(*updates);
    // The first check plus one for each day, so day 1 expects 2 hits. A second schedule from the
    // repeated start() would push the count higher.
    EXPECT_EQ(feedHits(), static_cast<std::size_t>(day + 1));
  }
  EXPECT_EQ(presenter.announced.size(), 1u);

  // A user who restarts keeps what was announced.
  defaults = std::make_unique<UserDefaults>(defaults->file());
  // Made after `defaults` is replaced, so this instance knows about build 11 only from the file.
  updates = make(settings());
  updates->start();
  queue.advance(AppUpdates::kFirstCheck);
  settle(*updates);
  EXPECT_EQ(presenter.announced.size(), 1u);

  // Build 12 is above the stored 11 and is announced at the next daily check; the check a day
  // later finds 12 already stored and adds nothing.
  publish(signedFeed(payload({{"version", "1.3"}, {"build", 12}})));
  queue.advance(AppUpdates::kPeriod);
  settle(*updates);
  ASSERT_EQ(presenter.announced.size(), 2u);
  EXPECT_EQ(presenter.announced[1].version, "1.3");
  queue.advance(AppUpdates::kPeriod);
  settle(*updates);
  EXPECT_EQ(presenter.announced.size(), 2u);

  // checkNow() compares with the running build 10 and not with the stored 12, so both calls answer
  // `newer` for a build that was announced before.
  for (int i = 0; i < 2; ++i) {
    updates->checkNow();
    settle(*updates);
  }
  ASSERT_EQ(presenter.answers.size(), 2u);
  for (const auto& a : presenter.answers) {
    EXPECT_EQ(a.kind, Kind::newer);
    EXPECT_EQ(a.release.build, 12);
  }
  EXPECT_EQ(presenter.announced.size(), 2u);
  EXPECT_EQ(defaults->integer(kLastAnnouncedBuildKey), 12);
}

TEST_F(AppUpdatesTest, DisabledOrNotStartedDoesNothing) {
  publish(signedFeed(payload({})));
  UpdateSettings off = settings();
  off.enabled = false;
  auto disabled = make(off);
  disabled->start();
  EXPECT_FALSE(disabled->started());
  // Nothing may be queued at all: a disabled front that merely ignored its timer would still fail
  // here.
  EXPECT_EQ(queue.waiting(), 0u);
  disabled->checkNow();

  auto idle = make(settings());
  idle->checkNow();  // before start(), as in test mode
  // Long enough for a first and a daily check, so a schedule wrongly set up by either object would
  // show in the hits below.
  queue.advance(AppUpdates::kPeriod * 2);
  EXPECT_EQ(feedHits(), 0u);
  EXPECT_TRUE(presenter.answers.empty());
  EXPECT_TRUE(presenter.announced.empty());
  // Not even an empty defaults file may appear when no check has run.
  EXPECT_FALSE(fs::exists(defaults->file()));
}

TEST_F(AppUpdatesTest, CheckNowWithoutAUsableFeedAddressOrKeyAnswersAFailure) {
  // Each entry differs from the working settings in one field and stays enabled, so the failure
  // can be traced to that field.
  const std::vector<std::pair<UpdateSettings, UpdateFailure>> rows = [&] {
    UpdateSettings noFeed = settings(), plainHttp = settings(), badKey = settings();
    noFeed.feed.reset();
    plainHttp.feed = "http://ondrel.example/feed.json";
    badKey.publicKey = "";
    return std::vector<std::pair<UpdateSettings, UpdateFailure>>{
        {noFeed, UpdateFailure::address}, {plainHttp, UpdateFailure::address}, {badKey, UpdateFailure::key}};
  }();
  publish(signedFeed(payload({})));
  for (const auto& [s, failure] : rows) {
    presenter.clear();
    auto updates = make(s);
    updates->start();
    updates->checkNow();
    settle(*updates);
    ASSERT_EQ(presenter.answers.size(), 1u);
    EXPECT_EQ(presenter.answers[0].kind, Kind::failed);
    EXPECT_EQ(presenter.answers[0].failure, failure);
  }
  // A good feed was published, so zero hits show that the address and the key are checked before
  // any request is made.
  EXPECT_EQ(feedHits(), 0u);
}

// Every regular file below `root` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders are left out, so a newly created empty folder would not count as a difference.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(e.path(), root).string()] = bytes.str();
  }
  return files;
}

TEST_F(AppUpdatesTest, AChecksWritesNothingButTheUserDefaultsFile) {
  dir.write("data/support/settings.json", "{}\n");
  dir.write("data/styles/a.json", "{}\n");
  publish(signedFeed(payload({})));
  // Taken before the first check, while the defaults file does not exist yet; that is why erasing
  // it from `after` must give exactly this map again.
  const auto before = snapshot(dir.path());

  auto updates = make(settings());
  updates->start();
  queue.advance(AppUpdates::kFirstCheck);
  settle(*updates);
  updates->checkNow();
  settle(*updates);
  ASSERT_EQ(presenter.announced.size(), 1u);

  auto after = snapshot(dir.path());
  const std::string written = fs::relative(defaults->file(), dir.path()).string();
  ASSERT_EQ(after.count(written), 1u);
  // Text that does not parse becomes a null value, whose lookup yields null and fails the
  // comparison instead of throwing.
  EXPECT_EQ(parseJson(after[written]).value_or(Json())[kLastAnnouncedBuildKey], 11);
  after.erase(written);
  EXPECT_EQ(after, before);
}

struct InfoRow {
  const char* name;
  std::optional<std::string> info;  // none: no file
  bool enabled;
  Json feed;
  std::string version, build;
};

TEST(UpdateSettingsTest, ReadsTheInformationFile) {
  // `enabled` depends on both update keys being present, not on their types: a feed of 5 with a
  // key of [] still enables the front, while the feed reads as null.
  const std::vector<InfoRow> rows = {
      {"no file", std::nullopt, false, nullptr, "", ""},
      {"not JSON", "{", false, nullptr, "", ""},
      {"no update keys", R"({"CFBundleShortVersionString": "1.1", "CFBundleVersion": "10"})", false, nullptr, "1.1",
       "10"},
      {"no public key", R"({"OndrelUpdateFeedURL": "https://x.example/feed.json"})", false,
       "https://x.example/feed.json", "", ""},
      {"no feed key", R"({"OndrelUpdatePublicKey": "abc="})", false, nullptr, "", ""},
      {"both", R"({"OndrelUpdateFeedURL": "https://x.example/f", "OndrelUpdatePublicKey": "abc="})", true,
       "https://x.example/f", "", ""},
      {"both empty", R"({"OndrelUpdateFeedURL": "", "OndrelUpdatePublicKey": ""})", true, "", "", ""},
      {"feed not text",
       R"({"OndrelUpdateFeedURL": 5, "OndrelUpdatePublicKey": [], "CFBundleShortVersionString": 1, "CFBundleVersion": "7"})",
       true, nullptr, "", "7"},
  };
  TempDir dir;
  for (const InfoRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = dir / (std::string(row.name) + ".json");
    if (row.info) dir.write(file.filename().string(), *row.info);
    const UpdateSettings s = UpdateSettings::read(file);
    EXPECT_EQ(s.enabled, row.enabled);
    // Comparing the whole object also shows that the public key is not part of it: the row with
    // "abc=" expects no member for it.
    EXPECT_EQ(s.json(), (Json{{"enabled", row.enabled}, {"feed", row.feed}, {"version", row.version}, {"build", row.build}}));
  }
}

}  // namespace
}  // namespace ondrel
