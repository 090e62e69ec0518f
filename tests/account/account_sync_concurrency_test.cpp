/*
 * Lets edits from several threads race with overlapping pulls and full syncs, then compares the
 * fake cloud with the local store. How each race ends is not fixed, so the comparison waits until
 * the writers have joined, the queued pushes have had time to leave and one last sync has
 * succeeded. It is made against the local state, not against fixed values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "model/style_store.h"
#include "settings/config.h"
#include "synced_core.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::awaitMain;
using testing::doc;
using testing::pumpUntil;
using testing::userStyle;

class AccountSyncConcurrencyTest : public ::testing::Test, protected testing::SyncedCore {
 protected:
  void TearDown() override { finish(); }
};

// Connection threads save and delete styles and set device keys while the
// main thread runs pulls, pushes and full syncs. Afterwards one full sync
// leaves the account holding exactly the local user styles and settings.
TEST_F(AccountSyncConcurrencyTest, ChangesFromOtherThreadsDuringSyncsAllReachTheAccount) {
  build(false);
  cloud.seed({{"docs", {{doc("users/u1/styles/remote"), toFields({{"id", "remote"}, {"name", "R"}, {"modId", "alto"}})}}}});

  std::atomic<int> running{3};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      Style p = userStyle("c" + std::to_string(i % 6));
      p.name = "Edit " + std::to_string(i);
      core->styles().put(p);
      std::this_thread::sleep_for(3ms);
    }
    --running;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      // The saves walk c0, c1, c2 and on to c5, while the removals walk c0, c5, c4, c3, c2, c1 at
      // a slower pace. Saves and deletions of the same style therefore keep crossing.
      core->styles().remove("c" + std::to_string((i * 5) % 6));
      std::this_thread::sleep_for(4ms);
    }
    --running;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      core->setParams({{"tuneA4", 430 + i}, {"breathCC", i % 8}}, "ui");
      std::this_thread::sleep_for(3ms);
    }
    --running;
  });
  int rounds = 0;
  // At least three rounds run even if the writers end early. Errors of these overlapping syncs are
  // dropped; the final sync below is the one whose error counts.
  while (running > 0 || rounds < 3) {
    startDetached(svc->pull(), [](std::exception_ptr) {});
    startDetached(svc->syncAll(false), [](std::exception_ptr) {});
    runFor(200ms);
    ++rounds;
  }
  for (auto& t : threads) t.join();
  runFor(2s);

  awaitMain(main, svc->syncAll(false));
  EXPECT_EQ(svc->json()["error"], nullptr);
  std::set<std::string> local, remote;
  for (const auto& p : core->styles().all())
    if (!p.builtin) local.insert(p.id);
  const Json docs = cloud.docs();
  const std::string prefix = doc("users/u1/styles/");
  for (const auto& [name, fields] : docs.items()) {
    // True only for names that begin with the prefix, so the settings and user documents are
    // passed over.
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string id = name.substr(prefix.size());
    remote.insert(id);
    // A style missing locally is not compared here; it shows up as a difference between the two
    // sets.
    if (auto p = core->styles().get(id)) {
      EXPECT_EQ(fromFields(fields)["name"], p->name) << id;
    }
  }
  EXPECT_EQ(remote, local);
  EXPECT_TRUE(local.count("remote")) << "the account's style was pulled";
  Json device = fromFields(docs[doc("users/u1/config/main")])["device"];
  EXPECT_EQ(device["tuneA4"], core->cfg()["tuneA4"]);
  EXPECT_EQ(device["breathCC"], core->cfg()["breathCC"]);
}

}  // namespace
}  // namespace ondrel
