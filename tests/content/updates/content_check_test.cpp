/*
 * Drives whole content checks against a local fake server and inspects what lands on disk. A test
 * publishes a signed catalog with its file blobs, calls the updater's run(), then reads the
 * report, the store's state and the generation folder that the state names. run(true) asks the
 * server for the catalog, while run(false) works from the saved one. The tests fix what is
 * downloaded or reused, which mods wait after a failure, which catalogs are refused and which
 * generation stays in use when an installation breaks off. Serial, etag and generations carry over
 * between checks, so the order of publish and run matters within a test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "common/atomic_file.h"
#include "content/mods/mod_manifest.h"
#include "content/updates/content_updater.h"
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
using testing::ModFiles;
using testing::playableMod;
using testing::SigningKey;
using testing::TempDir;
using Fault = FakeContentServer::Fault;
using Ids = std::vector<std::string>;

// The order of the members matters: the server needs the tree, and the updater needs key, bundle,
// store and server. Destruction runs in reverse, so the temporary folder goes last. gtest builds a
// new fixture for each test, so nothing carries over between tests.
class ContentCheckTest : public ::testing::Test {
 protected:
  TempDir dir;
  SigningKey key{11};
  ContentTree tree{dir / "server"};
  FakeContentServer server{tree.v1()};
  fs::path bundle = dir / "resources" / "mods";
  fs::path root = dir / "Content";
  std::shared_ptr<ContentStore> store = std::make_shared<ContentStore>(root);
  std::unique_ptr<ContentUpdater> updater = makeUpdater(server.base());

  // The application carries alto 1.0; its bank is the same in alto 1.1.
  const ModFiles altoBuiltIn = playableMod("alto", "1.0", 0);
  // The third argument picks the bank: equal numbers give equal bank files. The download counts
  // below depend on that.
  const ModFiles alto11 = playableMod("alto", "1.1", 0);
  const ModFiles tenor10 = playableMod("tenor", "1.0", 1);

  // Only alto is bundled here, so the other mods have no application copy to reuse unless a test
  // writes one.
  void SetUp() override { testing::writeFiles(bundle / "alto", altoBuiltIn); }

  // The updater keeps the store that the fixture holds at this moment, so a test that replaces the
  // store must also make a new updater. The base is the fake server or a file mirror.
  std::unique_ptr<ContentUpdater> makeUpdater(const std::string& base) {
    auto u = std::make_unique<ContentUpdater>(
        store, base, "beta", bundle,
        std::make_shared<CurlHttpClient>(HttpTimeouts{std::chrono::seconds(1), std::chrono::seconds(30)}));
    u->keys = key.keys();
    u->allowExpensive = true;
    return u;
  }

  // Takes the version from the files' own manifest, so release and folder agree. A test that wants
  // them to disagree edits the returned JSON.
  Json release(const ModFiles& files) { return tree.addRelease(Json::parse(files.at("manifest.json"))["version"], files); }
  // Returns the catalog text, which the start-up test saves by hand. The text "serial N" comes
  // back as the report's published member.
  std::string publish(std::int64_t serial, const Json& mods) { return tree.publish("beta", serial, mods, key, "serial " + std::to_string(serial)); }

  // Valid only while a generation is in use, since it dereferences the optional gen.
  fs::path current() const { return root / *store->state().gen; }
  // Lists entries whose name starts with "gen-", plain files included, so "gen-stray" counts and
  // "xgen-1" does not. Sorting is needed because directory order is unspecified. It compares text,
  // so gen-10 would come before gen-2; the expected lists below rely on one-digit serials.
  Ids generations() const {
    Ids out;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().rfind("gen-", 0) == 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A mod's files as installed: the release's files plus its record.
  ModFiles withRecord(const ModFiles& files, const std::string& id) {
    // The record is parsed and dumped through ContentRelease, so that it can be compared byte for
    // byte with the installed .content.json.
    ModFiles out = files;
    out[".content.json"] = ContentRelease::fromJson(id, testing::releaseJson(
        Json::parse(files.at("manifest.json"))["version"], files)).json().dump();
    return out;
  }
  std::map<std::string, std::string> installedVersions() const {
    std::map<std::string, std::string> out;
    for (const auto& [id, r] : store->installed()) out[id] = r.version;
    return out;
  }
};

TEST_F(ContentCheckTest, FirstInstallThenNothingNew) {
  publish(1, {{"alto", {release(alto11)}}, {"tenor", {release(tenor10)}}});
  ContentUpdater::Report report = updater->run(true);
  EXPECT_EQ(report.changed, (Ids{"alto", "tenor"}));
  EXPECT_TRUE(report.waiting.empty());
  EXPECT_EQ(report.serial, 1);
  EXPECT_EQ(report.published, "serial 1");
  EXPECT_FALSE(report.notModified);
  EXPECT_EQ(report.note, "");

  ContentStore::State s = store->state();
  ASSERT_TRUE(s.gen);
  EXPECT_EQ(s.gen->rfind("gen-1-", 0), 0u);
  // "gen-1-" takes six of the twelve characters, which leaves six after the serial.
  EXPECT_EQ(s.gen->size(), 12u);
  EXPECT_FALSE(s.previous);
  // serial belongs to the catalog that was installed, seen to the newest one accepted. They agree
  // here but part when an installation fails.
  EXPECT_EQ(s.serial, 1);
  EXPECT_EQ(s.seen, 1);
  EXPECT_TRUE(s.etag);
  EXPECT_TRUE(s.checked);
  // The catalog is saved exactly as served, so its signature can be verified again later.
  EXPECT_EQ(store->savedCatalog(), *readFile(tree.v1() / "beta" / "catalog.json"));
  EXPECT_FALSE(fs::exists(root / "tmp"));
  EXPECT_EQ(installedVersions(), (std::map<std::string, std::string>{{"alto", "1.1"}, {"tenor", "1.0"}}));
  for (const char* id : {"alto", "tenor"}) {
    auto m = ModManifest::read(current() / "mods" / id, false);
    ASSERT_TRUE(m) << id;
    EXPECT_TRUE(m->ready()) << id;
    EXPECT_TRUE(m->loadBank()) << id;
  }
  EXPECT_EQ(testing::readFiles(current() / "mods" / "alto"), withRecord(alto11, "alto"));
  EXPECT_EQ(testing::readFiles(current() / "mods" / "tenor"), withRecord(tenor10, "tenor"));
  // alto's bank came from the application's own copy: only its manifest and
  // tenor's files were downloaded.
  EXPECT_EQ(server.blobHits(), 1u + tenor10.size());

  server.clearHits();
  const auto genBefore = s.gen;
  report = updater->run(true);
  EXPECT_TRUE(report.notModified);
  EXPECT_TRUE(report.changed.empty());
  EXPECT_EQ(report.serial, 1);
  ASSERT_EQ(server.hits().size(), 1u) << "one revalidation, no blob requests";
  // The stored etag is sent back, which is what allows the server to answer that nothing changed.
  EXPECT_EQ(server.hits()[0].ifNoneMatch, s.etag);
  EXPECT_EQ(store->state().gen, genBefore);
  EXPECT_EQ(store->state().etag, s.etag);
  // Not strictly greater, as both checks may fall within the same clock step.
  EXPECT_GE(*store->state().checked, *s.checked);
  EXPECT_EQ(generations().size(), 1u);
}

TEST_F(ContentCheckTest, NewModsAndUpdatesReuseWhatIsOnDiskAndOldGenerationsAreSwept) {
  publish(1, {{"alto", {release(alto11)}}, {"tenor", {release(tenor10)}}});
  updater->run(true);
  const std::string gen1 = *store->state().gen;

  // Adding soprano downloads only soprano's files.
  const ModFiles soprano = playableMod("soprano", "2.0", 2);
  publish(2, {{"alto", {release(alto11)}}, {"tenor", {release(tenor10)}}, {"soprano", {release(soprano)}}});
  server.clearHits();
  ContentUpdater::Report report = updater->run(true);
  EXPECT_EQ(report.changed, (Ids{"soprano"}));
  EXPECT_EQ(server.blobHits(), soprano.size());
  std::set<std::string> sopranoBlobs;
  // Blobs are addressed by the SHA-256 of their content, so the allowed paths can be computed from
  // the files. A request for an alto or tenor file would fall outside this set.
  for (const auto& [path, bytes] : soprano) sopranoBlobs.insert("/v1/blobs/" + testing::sha256Hex(bytes));
  for (const auto& h : server.hits()) {
    if (h.path.find("/blobs/") != std::string::npos) {
      EXPECT_TRUE(sopranoBlobs.count(h.path)) << h.path;
    }
  }
  const std::string gen2 = *store->state().gen;
  EXPECT_EQ(store->state().previous, gen1);
  EXPECT_EQ(generations(), (Ids{gen1, gen2}));

  // Updating tenor: its unchanged bank is copied from the current generation,
  // and the sweep drops the generation before the previous one and stray
  // "gen-" entries, nothing else.
  tree.putBlob("x");
  // A plain file rather than a folder: the sweep goes by the name.
  dir.write("Content/gen-stray", "x");
  dir.write("Content/xgen-1", "x");
  dir.write("Content/tmpfile", "x");
  const ModFiles tenor11 = playableMod("tenor", "1.1", 1);
  publish(3, {{"alto", {release(alto11)}}, {"tenor", {release(tenor11)}}, {"soprano", {release(soprano)}}});
  server.clearHits();
  report = updater->run(true);
  EXPECT_EQ(report.changed, (Ids{"tenor"}));
  // Only tenor's new manifest is fetched.
  EXPECT_EQ(server.blobHits(), 1u);
  EXPECT_EQ(store->state().previous, gen2);
  // Of three generations the current and the previous one remain; gen1 is gone.
  EXPECT_EQ(generations(), (Ids{gen2, *store->state().gen}));
  EXPECT_TRUE(fs::exists(root / "xgen-1"));
  EXPECT_TRUE(fs::exists(root / "tmpfile"));
  EXPECT_EQ(installedVersions(),
            (std::map<std::string, std::string>{{"alto", "1.1"}, {"soprano", "2.0"}, {"tenor", "1.1"}}));
}

TEST_F(ContentCheckTest, AFailedModWaitsWhileOthersInstallAndIsRetriedFromTheSavedCatalog) {
  publish(1, {{"alto", {release(alto11)}}});
  updater->run(true);
  const std::string gen1 = *store->state().gen;

  const ModFiles alto12 = playableMod("alto", "1.2", 3);
  const ModFiles bari = playableMod("bari", "1.0", 4);
  ModFiles wrongVersion = playableMod("soprano", "3.0", 5);
  Json sopranoRelease = release(wrongVersion);
  sopranoRelease["version"] = "3.1";  // the folder's manifest says 3.0
  publish(2, {{"alto", {release(alto12)}}, {"bari", {release(bari)}}, {"soprano", {sopranoRelease}}});
  // The bank number 3 is new to alto, so no copy on disk can replace this blob and its failure
  // blocks the update.
  server.fault("blobs/" + testing::sha256Hex(alto12.at("bank/bank.f32")), Fault::status, 404);

  ContentUpdater::Report report = updater->run(true);
  EXPECT_EQ(report.changed, (Ids{"bari"}));
  EXPECT_EQ(report.waiting, (Ids{"alto", "soprano"}));
  // The note carries the text of one failure, while failed below lists the reason for both mods.
  EXPECT_EQ(report.note, "soprano: the downloaded folder is not a playable sax");
  EXPECT_EQ(report.failed, (std::map<std::string, std::string>{{"alto", "bank/bank.f32: file HTTP 404"},
                                                               {"soprano", report.note}}));
  EXPECT_EQ(installedVersions(), (std::map<std::string, std::string>{{"alto", "1.1"}, {"bari", "1.0"}}));
  // A mod whose update failed is carried into the new generation with its old files and record.
  EXPECT_EQ(testing::readFiles(current() / "mods" / "alto"), withRecord(alto11, "alto"));
  // A new mod that failed has no older version to fall back on, so it leaves no folder.
  EXPECT_FALSE(fs::exists(current() / "mods" / "soprano"));
  EXPECT_EQ(store->state().previous, gen1);

  // The next check finds the catalog unchanged and tries alto again.
  server.clearFaults();
  report = updater->run(true);
  // notModified speaks of the catalog alone. The saved catalog is planned again, so changed can
  // hold mods at the same time.
  EXPECT_TRUE(report.notModified);
  EXPECT_EQ(report.changed, (Ids{"alto"}));
  // Soprano fails again because the mismatch lies in the release itself, not in the transfer.
  EXPECT_EQ(report.waiting, (Ids{"soprano"}));
  EXPECT_EQ(installedVersions(), (std::map<std::string, std::string>{{"alto", "1.2"}, {"bari", "1.0"}}));
}

TEST_F(ContentCheckTest, EveryNewModFailingCommitsNothing) {
  publish(1, {{"tenor", {release(tenor10)}}});
  server.fault("blobs/" + testing::sha256Hex(tenor10.at("bank/bank.f32")), Fault::truncate);
  ContentUpdater::Report report = updater->run(true);
  EXPECT_TRUE(report.changed.empty());
  EXPECT_EQ(report.waiting, (Ids{"tenor"}));
  // The message shows the first 12 hex digits of the expected hash.
  const std::string why =
      "bank/bank.f32: file " + testing::sha256Hex(tenor10.at("bank/bank.f32")).substr(0, 12) + " does not match its hash";
  EXPECT_EQ(report.note, why);
  EXPECT_EQ(report.failed, (std::map<std::string, std::string>{{"tenor", why}}));
  EXPECT_FALSE(store->state().checked) << "a check that installed nothing of its plan is no whole check";
  EXPECT_FALSE(store->state().gen);
  // The catalog was accepted, so seen moves to 1, but nothing from it was installed, so serial
  // stays 0.
  EXPECT_EQ(store->state().serial, 0);
  EXPECT_EQ(store->state().seen, 1);
  EXPECT_TRUE(generations().empty());
  EXPECT_FALSE(fs::exists(root / "tmp"));
}

// A check whose downloads fail keeps the time of the last whole check; the
// one that installs everything records its own.
TEST_F(ContentCheckTest, OnlyAWholeCheckRecordsItsTime) {
  publish(1, {{"alto", {release(alto11)}}});
  updater->run(true);
  const auto first = store->state().checked;
  ASSERT_TRUE(first);
  publish(2, {{"alto", {release(alto11)}}, {"tenor", {release(tenor10)}}});
  server.fault("blobs/" + testing::sha256Hex(tenor10.at("bank/bank.f32")), Fault::status, 404);
  EXPECT_EQ(updater->run(true).waiting, (Ids{"tenor"}));
  EXPECT_EQ(store->state().checked, first);
  // seen advances although tenor is still waiting, while checked keeps its old time.
  EXPECT_EQ(store->state().seen, 2);
  server.clearFaults();
  EXPECT_EQ(updater->run(true).changed, (Ids{"tenor"}));
  ASSERT_TRUE(store->state().checked);
  EXPECT_GE(*store->state().checked, *first);
}

// The newest catalog seen bounds what is accepted, also with the state file
// lost: the saved catalog still proves its serial.
TEST_F(ContentCheckTest, TheSavedCatalogKeepsTheRollbackFloorWithoutTheState) {
  publish(7, {{"tenor", {release(tenor10)}}});
  updater->run(true);
  fs::remove(store->statePath());
  // A new store on the same folder stands for a restart. The updater has to be rebuilt as well,
  // because the old one still holds the old store.
  store = std::make_shared<ContentStore>(root);
  updater = makeUpdater(server.base());
  publish(5, Json::object());
  EXPECT_EQ(errorOf([&] { updater->run(true); }), "older catalog (5 < 7) refused");
  // The refused catalog has not replaced the saved one, so the floor of 7 stays in force.
  EXPECT_EQ(ContentCatalog::verify(*store->savedCatalog(), key.keys()).serial, 7);
}

TEST_F(ContentCheckTest, RemovingEveryModLeavesNoCurrentGeneration) {
  publish(1, {{"alto", {release(alto11)}}, {"tenor", {release(tenor10)}}});
  updater->run(true);
  publish(2, {{"alto", {release(alto11)}}});
  updater->run(true);
  const std::string gen2 = *store->state().gen;

  publish(3, Json::object());
  ContentUpdater::Report report = updater->run(true);
  // changed also names mods that were removed.
  EXPECT_EQ(report.changed, (Ids{"alto"}));
  EXPECT_FALSE(store->state().gen);
  // With no mods left there is no folder to switch to, so gen becomes empty, yet the generation
  // just left is kept as previous and survives the sweep.
  EXPECT_EQ(store->state().previous, gen2);
  EXPECT_EQ(store->state().serial, 3);
  EXPECT_EQ(generations(), (Ids{gen2}));
  EXPECT_FALSE(store->modsDir());
  EXPECT_TRUE(store->installed().empty());
}

TEST_F(ContentCheckTest, CatalogsOfAnotherChannelOrAnOlderSerialAreRefused) {
  publish(7, {{"tenor", {release(tenor10)}}});
  updater->run(true);
  const ContentStore::State before = store->state();
  const auto savedBefore = store->savedCatalog();

  // Signed with the right key and numbered 9, above 7, so the channel is the one reason to refuse
  // it.
  tree.putCatalog("beta", testing::signedEnvelope(Json{{"format", 1}, {"channel", "stable"}, {"serial", 9}}, key));
  EXPECT_EQ(errorOf([&] { updater->run(true); }), "catalog is for channel stable");
  publish(5, Json::object());
  EXPECT_EQ(errorOf([&] { updater->run(true); }), "older catalog (5 < 7) refused");
  // Channel and serial 8 would both pass, which leaves the foreign key as the reason.
  tree.putCatalog("beta", testing::signedEnvelope(Json{{"format", 1}, {"channel", "beta"}, {"serial", 8}}, SigningKey(12)));
  EXPECT_EQ(errorOf([&] { updater->run(true); }), "bad signature");
  EXPECT_EQ(store->state(), before) << "seen, etag and checked stay as they were";
  EXPECT_EQ(store->savedCatalog(), savedBefore);

  // An equal serial passes; a 200 without an ETag clears the stored one.
  server.omitETag(true);
  // The serial is again 7 but the content differs: the floor refuses lower serials, not equal
  // ones. Tenor is already installed, so alto alone is reported.
  publish(7, {{"tenor", {release(tenor10)}}, {"alto", {release(alto11)}}});
  ContentUpdater::Report report = updater->run(true);
  EXPECT_EQ(report.changed, (Ids{"alto"}));
  EXPECT_FALSE(store->state().etag);
}

TEST_F(ContentCheckTest, StartUpInstallsFromTheSavedCatalogThroughAFileMirror) {
  // Nothing saved yet: nothing is requested or written.
  auto offline = makeUpdater(tree.fileBase());
  ContentUpdater::Report report = offline->run(false);
  // Compares the whole report, so a member filled in unexpectedly would also fail here.
  EXPECT_EQ(report, (ContentUpdater::Report{0, "", {}, {}, false, "no catalog yet", {}}));
  EXPECT_FALSE(fs::exists(root / "state.json"));

  const std::string catalog = publish(4, {{"tenor", {release(tenor10)}}});
  // Puts the catalog where an earlier check would have saved it, because run(false) fetches none.
  writeFileAtomically(root / "catalog.json", catalog);
  report = offline->run(false);
  EXPECT_EQ(report.changed, (Ids{"tenor"}));
  EXPECT_EQ(report.serial, 4);
  ContentStore::State s = store->state();
  EXPECT_EQ(s.serial, 4);
  EXPECT_EQ(s.seen, 0) << "a check without a fetch leaves seen, etag and checked alone";
  EXPECT_FALSE(s.checked);
  EXPECT_EQ(installedVersions(), (std::map<std::string, std::string>{{"tenor", "1.0"}}));
  // The blobs came through the file mirror, so the HTTP server saw no request.
  EXPECT_EQ(server.hits().size(), 0u);
}

TEST_F(ContentCheckTest, WithoutASavedCatalogNoRevalidationIsAskedAndA304InstallsNothing) {
  // An etag without its catalog: sending it could bring a 304 with no saved catalog to fall back
  // on, so the request must go out without it.
  store->update([](ContentStore::State& s) { s.etag = "\"stale\""; });
  server.fault("beta/catalog.json", Fault::status, 304);
  ContentUpdater::Report report = updater->run(true);
  ASSERT_EQ(server.hits().size(), 1u);
  EXPECT_FALSE(server.hits()[0].ifNoneMatch);
  EXPECT_TRUE(report.notModified);
  EXPECT_EQ(report.note, "no catalog yet");
  // A 304 counts as a whole check even with nothing to install.
  EXPECT_TRUE(store->state().checked);
  EXPECT_EQ(store->state().etag, "\"stale\"");
  EXPECT_FALSE(fs::exists(root / "catalog.json"));
}

TEST_F(ContentCheckTest, FailuresOfTheRequestEndTheCheckWithoutWriting) {
  // Nothing has been published, so the catalog is missing on the server.
  EXPECT_EQ(errorOf([&] { updater->run(true); }), "catalog HTTP 404");
  EXPECT_FALSE(fs::exists(root / "state.json"));

  updater->keys.clear();
  EXPECT_EQ(errorOf([&] { updater->run(true); }), "content updates are not configured");
  // The one hit is from the first run: without keys the check ends before any request.
  EXPECT_EQ(server.hits().size(), 1u);
}

TEST_F(ContentCheckTest, AnInterruptedInstallationLeavesThePreviousGenerationInUse) {
  publish(1, {{"alto", {release(alto11)}}});
  updater->run(true);
  const ContentStore::State before = store->state();

  const ModFiles tenor = playableMod("tenor", "1.0", 6);
  publish(2, {{"alto", {release(alto11)}}, {"tenor", {release(tenor)}}});
  // Holding a bank file stops the installation after the catalog was accepted and before the new
  // generation can be committed.
  server.fault("blobs/" + testing::sha256Hex(tenor.at("bank/bank.json")), Fault::hold);

  // The check runs in a child process that is killed in the middle of the
  // installation, as a crash or power cut would stop it.
  pid_t child = fork();
  // The child makes its own updater and does no checking; the parent makes the assertions from
  // what is on disk.
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      makeUpdater(server.base())->run(true);
    } catch (...) {
    }
    // _exit skips destructors, so the child cannot delete the temporary folder that the parent
    // still uses.
    _exit(0);
  }
  // The kill must wait until the request is held, or it might strike before the installation has
  // begun.
  ASSERT_TRUE(server.waitHeld(1));
  kill(child, SIGKILL);
  int status = 0;
  // Once the child is reaped it can no longer write, so the folder can be read without a race.
  waitpid(child, &status, 0);
  server.release();

  // What a restarted program sees: the previous generation, whole.
  ContentStore restarted(root);
  EXPECT_EQ(restarted.state().gen, before.gen);
  // The child never reached the commit, so the state on disk still names serial 1 and its
  // generation.
  EXPECT_EQ(restarted.state().serial, 1);
  EXPECT_EQ(restarted.modsDir(), root / *before.gen / "mods");
  ASSERT_EQ(restarted.installed().size(), 1u);
  EXPECT_EQ(restarted.installed().at("alto").version, "1.1");
  EXPECT_EQ(generations().size(), 2u) << "the unfinished generation is on disk but not in use";

  // The next check finishes the job and clears what the interruption left.
  server.clearFaults();
  auto after = makeUpdater(server.base());
  ContentUpdater::Report report = after->run(true);
  EXPECT_EQ(report.changed, (Ids{"tenor"}));
  // The finished check keeps the new generation and the one before it, and sweeps the folder the
  // killed child left behind.
  EXPECT_EQ(generations(), (Ids{*before.gen, *store->state().gen}));
  EXPECT_FALSE(fs::exists(root / "tmp"));
}

TEST_F(ContentCheckTest, PlanTakesTheNewestAllowedReleaseNewerThanTheApplicationsCopy) {
  testing::writeFiles(bundle / "tenor", {{"manifest.json", R"({"id":"tenor","name":"T"})"}});       // no version: "0"
  testing::writeFiles(bundle / "bari", {{"manifest.json", "not json"}});                            // left out
  testing::writeFiles(bundle / "soprano", {{"manifest.json", R"({"id":"soprano","version":2})"}});  // not a text: "0"
  // A manifest that does not parse leaves the mod out of the map, whereas a missing or non-text
  // version counts as "0".
  EXPECT_EQ(updater->bundledVersions(),
            (std::map<std::string, std::string>{{"alto", "1.0"}, {"soprano", "0"}, {"tenor", "0"}}));

  auto r = [](const std::string& mod, const std::string& version, std::int64_t engine = 1) {
    return ContentRelease::fromJson(mod, testing::releaseJson(version, playableMod(mod, version), engine));
  };
  ContentCatalog catalog;
  catalog.mods["alto"] = {r("alto", "1.0")};                  // equal to the application's: not planned
  catalog.mods["tenor"] = {r("tenor", "0.1")};                // newer than "0"
  // bari is absent from bundledVersions, and an absent copy compares like "0", so this release is
  // not planned.
  catalog.mods["bari"] = {r("bari", "0")};                    // "0" is never newer
  catalog.mods["soprano"] = {r("soprano", "5.0", 2)};         // needs a higher engine
  // Both releases are newer than the absent copy; the plan picks 1.5 over 1.
  catalog.mods["sopranino"] = {r("sopranino", "1"), r("sopranino", "1.5")};
  auto plan = updater->plan(catalog);
  EXPECT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan.at("tenor").version, "0.1");
  EXPECT_EQ(plan.at("sopranino").version, "1.5");
  // With the engine raised to 2, soprano 5.0 is allowed and beats its bundled "0".
  updater->engine = 2;
  EXPECT_EQ(updater->plan(catalog).at("soprano").version, "5.0");
}

TEST_F(ContentCheckTest, AssemblyTakesOnlyProvenBytesFromTheApplicationsCopy) {
  // Same size, other content: hashed, refused, downloaded.
  std::string samples = altoBuiltIn.at("bank/bank.f32");
  // Flips one bit in the middle, so the size still matches and only the hash can tell the copies
  // apart.
  samples[samples.size() / 2] ^= 1;
  testing::writeFiles(bundle / "alto", {{"bank/bank.f32", samples}});
  publish(1, {{"alto", {release(alto11)}}});
  updater->run(true);
  EXPECT_EQ(server.blobHits(), 2u) << "the manifest and the bank samples";
  EXPECT_EQ(testing::readFiles(current() / "mods" / "alto"), withRecord(alto11, "alto"));
}

TEST_F(ContentCheckTest, AnInstalledCopyThatVanishedIsFetchedAgain) {
  publish(1, {{"tenor", {release(tenor10)}}});
  updater->run(true);
  // The record still lists the file, so the updater must notice that the copy itself is missing.
  fs::remove(current() / "mods" / "tenor" / "bank" / "bank.f32");
  const ModFiles tenor11 = playableMod("tenor", "1.1", 1);
  publish(2, {{"tenor", {release(tenor11)}}});
  server.clearHits();
  EXPECT_EQ(updater->run(true).changed, (Ids{"tenor"}));
  EXPECT_EQ(server.blobHits(), 2u) << "the new manifest and the vanished bank file";
  EXPECT_EQ(testing::readFiles(current() / "mods" / "tenor"), withRecord(tenor11, "tenor"));
}

// A copy cut short (a power cut before its bytes reached the disk) is not
// trusted: its size disagrees with the record, so it is fetched again, both
// when the release is unchanged and when a new release keeps the file.
TEST_F(ContentCheckTest, AnInstalledCopyCutShortIsFetchedAgain) {
  publish(1, {{"alto", {release(alto11)}}, {"tenor", {release(tenor10)}}});
  updater->run(true);
  // Tenor 1.1 keeps this bank, so the updater would normally copy it from the current generation.
  fs::resize_file(current() / "mods" / "tenor" / "bank" / "bank.f32", 0);
  const ModFiles tenor11 = playableMod("tenor", "1.1", 1);
  publish(2, {{"alto", {release(alto11)}}, {"tenor", {release(tenor11)}}});
  EXPECT_EQ(updater->run(true).changed, (Ids{"tenor"}));
  EXPECT_EQ(testing::readFiles(current() / "mods" / "tenor"), withRecord(tenor11, "tenor"));

  // This time the damaged mod is the one whose release does not change.
  fs::resize_file(current() / "mods" / "alto" / "bank" / "bank.f32", 3);
  const ModFiles tenor12 = playableMod("tenor", "1.2", 1);
  publish(3, {{"alto", {release(alto11)}}, {"tenor", {release(tenor12)}}});
  // Alto's version stayed the same, so fetching its file again does not make it a change.
  EXPECT_EQ(updater->run(true).changed, (Ids{"tenor"}));
  EXPECT_EQ(testing::readFiles(current() / "mods" / "alto"), withRecord(alto11, "alto")) << "alto's copy was mended";
}

// A commit whose state.json cannot be saved fails the check: nothing is
// reported as changed, the current generation stays, and nothing is swept.
TEST_F(ContentCheckTest, AFailedCommitFailsTheCheckAndKeepsThePreviousGeneration) {
  publish(1, {{"alto", {release(alto11)}}});
  updater->run(true);
  const auto before = store->state();
  const Ids gensBefore = generations();
  publish(2, {{"alto", {release(alto11)}}, {"tenor", {release(tenor10)}}});
  // state.json cannot be replaced while a folder with content stands there.
  fs::remove(root / "state.json");
  // A file cannot be renamed over a folder, and the entry inside keeps the folder from being
  // removed as empty.
  fs::create_directories(root / "state.json" / "blocked");
  const std::string error = errorOf([&] { updater->run(true); });
  EXPECT_NE(error.find("cannot save the content state"), std::string::npos) << error;
  // state.json is now a folder, so this answer comes from the store's memory, which the failed
  // save left unchanged.
  EXPECT_EQ(store->state().gen, before.gen);
  // The generation built for serial 2 was removed again, so the list equals the one taken before.
  EXPECT_EQ(generations(), gensBefore) << "the new generation went, the old one stayed";
  EXPECT_TRUE(fs::exists(current() / "mods" / "alto" / "manifest.json"));
}

}  // namespace
}  // namespace ondrel
