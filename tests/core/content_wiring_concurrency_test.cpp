// The controller's content wiring over the real updater: a fake content
// server on 127.0.0.1 or a file:// mirror signed with a test key.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "common/atomic_file.h"
#include "content/mods/bank_cache.h"
#include "content/updates/content_updater.h"
#include "content/updates/fixtures/content_fixtures.h"
#include "content/updates/fixtures/fake_content_server.h"
#include "core_fixture.h"
#include "settings/config.h"

namespace ondrel {

struct AppCoreTestAccess {
  static void onSwapLoaded(AppCore& core, std::function<void()> hook) { core.contentWork_.swapLoaded = std::move(hook); }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ContentTree;
using testing::CoreFixture;
using testing::FakeContentServer;
using testing::ModFiles;
using testing::SigningKey;

const std::string FAILED = "Chưa kiểm được bản âm thanh mới: ";
const std::string UPDATED = "Đã cập nhật âm thanh và style: ";
const std::string FALLBACK_BASE = "http://127.0.0.1:9/fallback/";

class ContentWiring : public ::testing::Test, public CoreFixture {
 protected:
  SigningKey key{23};
  ContentTree tree{tmp / "server"};

  ContentWiring() { writeInfo(Json{{"OndrelContentPublicKey", key.publicKeyBase64()}}); }

  void writeInfo(Json info) {
    info["OndrelContentBaseURL"] = FALLBACK_BASE;
    tmp.write("res/info.json", info.dump());
  }

  // A built-in mod's files as a newer release, with manifest changes.
  ModFiles newer(const std::string& id, const std::string& version, const Json& changes = Json::object()) {
    ModFiles files = testing::readFiles(res / "mods" / id);
    Json manifest = Json::parse(files.at("manifest.json"));
    manifest["version"] = version;
    manifest.update(changes);
    files["manifest.json"] = manifest.dump();
    return files;
  }

  // Catalog serial 1 of channel beta: alto 2.0 when asked, and tenor 2.0
  // (short name "Tenor").
  std::vector<ModFiles> publish(bool withAlto) {
    std::vector<ModFiles> releases{newer("tenor", "2.0", {{"short", "Tenor"}})};
    Json mods = {{"tenor", Json::array({tree.addRelease("2.0", releases[0])})}};
    if (withAlto) {
      releases.push_back(newer("alto", "2.0"));
      mods["alto"] = Json::array({tree.addRelease("2.0", releases[1])});
    }
    tree.publish("beta", 1, mods, key, "catalog 1");
    return releases;
  }

  fs::path contentDir() const { return data / "support" / "Content"; }

  static bool hasLine(AppCore& core, const std::string& text) {
    const auto all = lines(core);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  // Runs the main queue's work until `done`; false after a minute.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      main.runPending();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      main.waitForPosted(200ms);
    }
  }
  bool pumpUntilLine(AppCore& core, const std::string& text) {
    return pumpUntil([&] { return hasLine(core, text); });
  }

  static bool fetchedCatalog(const FakeContentServer& server) {
    for (const auto& hit : server.hits())
      if (hit.path == "/v1/beta/catalog.json") return true;
    return false;
  }
};

TEST_F(ContentWiring, UpdaterSettingsFromTheEnvironmentAndInformationFile) {
  struct Case {
    std::optional<std::string> url, channel, infoChannel;
    std::string base, wantChannel;
  };
  const std::vector<Case> cases{
      {"http://example.org/content", std::nullopt, "stable", "http://example.org/content/", "stable"},
      {"https://example.org/c/", "edge", "stable", "https://example.org/c/", "edge"},
      {"not a url", std::nullopt, std::nullopt, FALLBACK_BASE, "beta"},
      {"http://exa mple.org/", "", std::nullopt, FALLBACK_BASE, ""},
  };
  for (const auto& c : cases) {
    Json info{{"OndrelContentPublicKey", key.publicKeyBase64()}};
    if (c.infoChannel) info["OndrelContentChannel"] = *c.infoChannel;
    writeInfo(info);
    env.clear();
    if (c.url) env["ONDREL_CONTENT_URL"] = *c.url;
    if (c.channel) env["ONDREL_CONTENT_CHANNEL"] = *c.channel;
    auto core = make();
    ASSERT_TRUE(core->content()) << *c.url;
    EXPECT_EQ(core->content()->base(), c.base) << *c.url;
    EXPECT_EQ(core->content()->channel(), c.wantChannel) << *c.url;
    EXPECT_TRUE(core->content()->allowExpensive);
    EXPECT_EQ(core->content()->store()->root(), contentDir());
  }
}

TEST_F(ContentWiring, TestModeWithoutAContentURLHasNoUpdater) {
  auto core = started();
  EXPECT_FALSE(core->content());
  EXPECT_TRUE(core->contentJSON().is_null());
  core->runContentCheck(true);
  main.advance(std::chrono::hours(7));
  core->shutdown();
  for (const auto& line : lines(*core)) EXPECT_NE(line.rfind(FAILED, 0), 0u) << line;
}

TEST_F(ContentWiring, StatusDocumentReadsTheStore) {
  env["ONDREL_CONTENT_URL"] = tree.fileBase();
  env["ONDREL_CONTENT_CHANNEL"] = "beta";
  {
    auto core = make();
    EXPECT_EQ(core->contentJSON(), (Json{{"channel", "beta"},
                                         {"serial", 0},
                                         {"published", ""},
                                         {"checked", nullptr},
                                         {"downloaded", Json::array()}}));
  }
  // Seconds since 2001-01-01 in the store, a date in UTC in the document.
  ContentStore(contentDir()).update([](ContentStore::State& s) { s.checked = 700000000.75; });
  auto core = make();
  EXPECT_EQ(core->contentJSON()["checked"], "2023-03-08T20:26:40Z");
}

// Without a check the first start fetches; two hours after one it works from
// the saved catalog; seven hours after, it fetches again.
TEST_F(ContentWiring, StartFetchesOnlySixHoursAfterTheLastCheck) {
  publish(false);
  const std::string saved = *readFile(tree.v1() / "beta" / "catalog.json");
  struct Case {
    std::optional<double> hoursAgo;
    bool fetches;
  };
  int n = 0;
  for (const Case& c : {Case{std::nullopt, true}, Case{2, false}, Case{7, true}}) {
    SCOPED_TRACE(n);
    opts.dataDir = (tmp / ("data" + std::to_string(n++))).string();
    FakeContentServer server(tree.v1());
    env["ONDREL_CONTENT_URL"] = server.base();
    if (c.hoursAgo) {
      // An earlier run saved the catalog without installing from it.
      ContentStore store(fs::path(*opts.dataDir) / "support" / "Content");
      testing::writeFiles(store.root(), {{"catalog.json", saved}});
      store.update([&](ContentStore::State& s) {
        s.seen = 1;
        s.checked = secondsSinceReferenceDate(std::chrono::system_clock::now()) - *c.hoursAgo * 3600;
      });
    }
    auto core = make();
    core->start();
    ASSERT_TRUE(pumpUntilLine(*core, UPDATED + "Tenor"));
    EXPECT_EQ(fetchedCatalog(server), c.fetches);
    EXPECT_EQ(core->mods()->get("tenor")->version, "2.0");
    if (!c.fetches) {
      // The six-hour timer fetches.
      server.fault("beta/catalog.json", FakeContentServer::Fault::hold);
      main.advance(6h);
      EXPECT_TRUE(server.waitHeld(1, 60));
      server.release();
    }
    core->shutdown();
  }
}

TEST_F(ContentWiring, ChangeOfAnotherModReloadsAndLogsOnly) {
  publish(false);
  env["ONDREL_CONTENT_URL"] = tree.fileBase();
  auto core = make();
  core->start();
  const auto bank = core->bank();
  EXPECT_EQ(core->mods()->get("tenor")->version, "1.0");
  ASSERT_TRUE(pumpUntilLine(*core, UPDATED + "Tenor"));
  core->shutdown();  // joins a swap had one started
  EXPECT_EQ(core->mods()->get("tenor")->version, "2.0");
  EXPECT_EQ(core->bank(), bank);
  EXPECT_EQ(core->activeModId(), "alto");
  EXPECT_EQ(lines(*core).back(), UPDATED + "Tenor");
  const Json doc = core->contentJSON();
  EXPECT_EQ(doc["serial"], 1);
  EXPECT_EQ(doc["published"], "catalog 1");
  EXPECT_EQ(doc["downloaded"], Json::array({"tenor"}));
  EXPECT_TRUE(doc["checked"].is_string());
}

// The active mod's new bank plays; the style is applied again only when the
// player had not moved anything.
TEST_F(ContentWiring, ChangeOfTheActiveModSwapsItsBank) {
  for (const bool modified : {false, true}) {
    SCOPED_TRACE(modified);
    opts.dataDir = (tmp / (modified ? "data-modified" : "data-plain")).string();
    publish(true);
    env["ONDREL_CONTENT_URL"] = tree.fileBase();
    auto core = make();
    core->start();  // the check's outcome waits for the main queue
    const auto bank = core->bank();
    ASSERT_EQ(core->activeStyleId(), "a3");
    if (modified) core->setParams(Json{{"echoMix", 44}}, "ui");
    ASSERT_TRUE(pumpUntilLine(*core, UPDATED + "Alto, Tenor"));
    core->shutdown();  // waits for the swap

    const auto alto = core->mods()->get("alto");
    ASSERT_EQ(alto->version, "2.0");
    EXPECT_NE(core->bank(), bank);
    EXPECT_EQ(core->bank(), core->banks().get(*alto));
    EXPECT_EQ(core->activeModId(), "alto");
    EXPECT_EQ(core->activeStyleId(), "a3");
    const auto all = lines(*core);
    const auto updated = std::find(all.begin(), all.end(), UPDATED + "Alto, Tenor");
    const bool restyled = std::find(updated, all.end(), "Style → Alto 3") != all.end();
    EXPECT_EQ(restyled, !modified);
    EXPECT_EQ(core->cfg()["echoMix"], modified ? 44 : 30);
  }
}

TEST_F(ContentWiring, ModSwitchDuringTheBankLoadLeavesTheSwapUndone) {
  publish(true);
  env["ONDREL_CONTENT_URL"] = tree.fileBase();
  auto core = make();
  AppCoreTestAccess::onSwapLoaded(*core, [&core] { core->selectMod("tenor", std::nullopt, "ui"); });
  core->start();
  ASSERT_TRUE(pumpUntilLine(*core, UPDATED + "Alto, Tenor"));
  core->shutdown();
  EXPECT_EQ(core->activeModId(), "tenor");
  EXPECT_EQ(core->activeStyleId(), "t1");
  EXPECT_EQ(core->bank(), core->banks().get(*core->mods()->get("tenor")));
  const auto all = lines(*core);
  EXPECT_EQ(all.back(), "Dòng sax → Sax tenor");
}

TEST_F(ContentWiring, SecondCheckWhileOneRunsFailsAtOnce) {
  publish(false);
  FakeContentServer server(tree.v1());
  server.fault("beta/catalog.json", FakeContentServer::Fault::hold);
  env["ONDREL_CONTENT_URL"] = server.base();
  auto core = make();
  core->start();
  ASSERT_TRUE(server.waitHeld(1, 60));
  core->runContentCheck(true);
  EXPECT_TRUE(pumpUntilLine(*core, FAILED + "a check is already running"));
  server.release();
  EXPECT_TRUE(pumpUntilLine(*core, UPDATED + "Tenor"));
  core->shutdown();
}

// A build without a signing key tries nothing: it says once that updates
// are off, never that a check failed.
TEST_F(ContentWiring, ABuildWithoutASigningKeySaysOnceThatUpdatesAreOff) {
  writeInfo(Json::object());
  env["ONDREL_CONTENT_URL"] = tree.fileBase();
  auto core = make();
  core->start();
  core->runContentCheck(true);
  const auto said = [&] {
    const auto all = lines(*core);
    return std::make_pair(std::count(all.begin(), all.end(), std::string(kContentUpdatesOff)),
                          std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with(FAILED); }));
  };
  main.runPending();
  EXPECT_EQ(said(), std::make_pair(std::ptrdiff_t{1}, std::ptrdiff_t{0}));
  // No six-hourly check either.
  main.advance(7h);
  EXPECT_EQ(said().second, 0);
  core->shutdown();
}

// A download that fails after a good catalog is said once in the change
// log, naming the file and why; the check's time stays, and the next try
// comes after five minutes, then ten, and installs once the server serves.
TEST_F(ContentWiring, AFailedDownloadIsSaidOnceAndTriedAgainSooner) {
  const ModFiles tenor = newer("tenor", "2.0", {{"short", "Tenor"}});
  const std::string manifest = "blobs/" + testing::sha256Hex(tenor.at("manifest.json"));
  const std::string hash12 = testing::sha256Hex(tenor.at("manifest.json")).substr(0, 12);
  ModFiles unplayable = newer("tenor", "2.1");  // the release says 2.0
  struct Row {
    const char* what;
    std::function<void(FakeContentServer&)> fault;
    std::string why;  // empty: any reason naming the file
    bool playable = true;
  };
  const std::vector<Row> rows{
      {"hash mismatch", [&](FakeContentServer& s) { s.fault(manifest, FakeContentServer::Fault::truncate); },
       "manifest.json: file " + hash12 + " does not match its hash"},
      {"404", [&](FakeContentServer& s) { s.fault(manifest, FakeContentServer::Fault::status, 404); },
       "manifest.json: file HTTP 404"},
      {"one byte too many", [&](FakeContentServer& s) { s.fault(manifest, FakeContentServer::Fault::pad); },
       "manifest.json: file " + hash12 + " does not match its hash"},
      {"cut short twice", [&](FakeContentServer& s) { s.fault(manifest, FakeContentServer::Fault::cut); }, ""},
      {"not a playable folder", [](FakeContentServer&) {}, "tenor: the downloaded folder is not a playable sax", false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    opts.dataDir = (tmp / ("data-failed-" + std::to_string(n++))).string();
    tree.publish("beta", n, {{"tenor", Json::array({tree.addRelease("2.0", row.playable ? tenor : unplayable)})}}, key,
                 "catalog");
    FakeContentServer server(tree.v1());
    row.fault(server);
    env["ONDREL_CONTENT_URL"] = server.base();
    auto core = make();
    core->start();
    const auto failures = [&] {
      std::vector<std::string> said;
      for (const std::string& l : lines(*core))
        if (l.starts_with("Chưa cài được")) said.push_back(l);
      return said;
    };
    ASSERT_TRUE(pumpUntil([&] { return !failures().empty(); }));
    const std::string line = failures().front();
    if (row.why.empty()) {
      EXPECT_TRUE(line.starts_with("Chưa cài được bản âm thanh mới của tenor: manifest.json: ")) << line;
    } else {
      EXPECT_EQ(line, "Chưa cài được bản âm thanh mới của tenor: " + row.why);
    }
    EXPECT_TRUE(core->contentJSON()["checked"].is_null());
    EXPECT_EQ(core->mods()->get("tenor")->version, "1.0");

    // Five minutes on the same failure: tried, not said again.
    const auto catalogHits = [&] {
      const auto hits = server.hits();
      return std::count_if(hits.begin(), hits.end(), [](const auto& h) { return h.path == "/v1/beta/catalog.json"; });
    };
    const auto before = catalogHits();
    const std::size_t queued = main.waiting();  // the retry among them
    main.advance(4min);
    main.runPending();
    EXPECT_EQ(catalogHits(), before);
    main.advance(1min);
    // The retry ran and its outcome scheduled the next one.
    ASSERT_TRUE(pumpUntil([&] { return catalogHits() == before + 1 && main.waiting() == queued; }));
    main.runPending();
    EXPECT_EQ(failures().size(), 1u);

    if (row.playable) {
      // Ten minutes later, with the server serving again, it installs.
      server.clearFaults();
      main.advance(10min);
      ASSERT_TRUE(pumpUntilLine(*core, UPDATED + "Tenor"));
      EXPECT_EQ(core->mods()->get("tenor")->version, "2.0");
      EXPECT_TRUE(core->contentJSON()["checked"].is_string());
    }
    core->shutdown();
  }
}

// A stalled download must not hold up the end of the program.
TEST_F(ContentWiring, ShutdownStopsADownloadInProgress) {
  const auto releases = publish(false);
  FakeContentServer server(tree.v1());
  for (const auto& [path, bytes] : releases[0])
    server.fault("blobs/" + testing::sha256Hex(bytes), FakeContentServer::Fault::hold);
  env["ONDREL_CONTENT_URL"] = server.base();
  CoreServices s = services();
  // Limits far beyond the test's patience: only the abort can end the wait.
  s.http = std::make_shared<CurlHttpClient>(HttpTimeouts{std::chrono::hours(1), std::chrono::hours(1)});
  auto core = AppCore::create(opts, s);
  core->start();
  ASSERT_TRUE(server.waitHeld(1, 60));
  // Should the abort not work, the server lets go after 30 s so the test ends.
  std::promise<void> done;
  auto released = std::async(std::launch::async, [&server, ended = done.get_future()] {
    if (ended.wait_for(30s) == std::future_status::ready) return false;
    server.release();
    return true;
  });
  core->shutdown();
  done.set_value();
  EXPECT_FALSE(released.get());
  EXPECT_EQ(core->mods()->get("tenor")->version, "1.0");
}

}  // namespace
}  // namespace ondrel
