/*
 * Checks that one ContentUpdater refuses a second check while the first is running. A held catalog
 * response keeps the first run() open on its own thread; releasing it lets that run finish and
 * frees the updater for the next.
 */
#include <gtest/gtest.h>

#include <future>

#include "content/updates/content_updater.h"
#include "content/updates/fixtures/content_fixtures.h"
#include "content/updates/fixtures/fake_content_server.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::FakeContentServer;

TEST(ContentCheckConcurrencyTest, ASecondCheckFailsAtOnceWhileOneRuns) {
  testing::TempDir dir;
  testing::SigningKey key{21};
  testing::ContentTree tree{dir / "server"};
  FakeContentServer server{tree.v1()};
  const auto tenor = testing::playableMod("tenor", "1.0");
  tree.publish("beta", 1, {{"tenor", {tree.addRelease("1.0", tenor)}}}, key);
  server.fault("beta/catalog.json", FakeContentServer::Fault::hold);

  auto store = std::make_shared<ContentStore>(dir / "Content");
  ContentUpdater updater(store, server.base(), "beta", dir / "bundle");
  updater.keys = key.keys();

  // The async policy forces a real thread; a deferred call would not start before get().
  auto first = std::async(std::launch::async, [&] { return updater.run(true); });
  // Waiting for the held request proves the first check is under way before the second starts.
  ASSERT_TRUE(server.waitHeld(1));
  try {
    updater.run(true);
    ADD_FAILURE() << "the second check ran";
  } catch (const ContentError& e) {
    EXPECT_STREQ(e.what(), "a check is already running");
  }
  // Readers on other threads meanwhile see the state as it was.
  EXPECT_FALSE(store->modsDir());
  server.release();

  ContentUpdater::Report report = first.get();
  EXPECT_EQ(report.changed, std::vector<std::string>{"tenor"});
  EXPECT_EQ(updater.run(true).notModified, true) << "the next call after it runs";
  // Two catalog requests and one per tenor file: the refused check sent none.
  EXPECT_EQ(server.hits().size(), 2u + tenor.size());
}

}  // namespace
}  // namespace ondrel
