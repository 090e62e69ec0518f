// The record of which styles are in step with the account, read back from a
// damaged file: the file is kept aside and said, every style counts as never
// pushed, and the next save writes a good file in its place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/style_sync_state.h"
#include "common/read_file.h"
#include "support/damaged_files.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

TEST(StyleSyncState, AnUnusableFileIsKeptAsideAndWrittenAnew) {
  const std::string good = R"({"accounts": {"u1": {"mine": "ab12"}}})";
  struct Row {
    const char* what;
    testing::Damage damage;
    std::string text;  // written instead of the damage when not empty
  };
  std::vector<Row> rows;
  for (const auto& r : testing::damageRows()) rows.push_back({r.what, r.damage, ""});
  rows.push_back({"accounts that are no map", testing::Damage::empty, R"({"accounts": []})"});
  rows.push_back({"a fingerprint that is no text", testing::Damage::empty, R"({"accounts": {"u1": {"mine": 5}}})"});
  rows.push_back({"deletions that are no map", testing::Damage::empty, R"({"accounts": {}, "deleted": {"u1": []}})"});
  rows.push_back({"a settings owner that is no text", testing::Damage::empty, R"({"accounts": {}, "settings": 1})"});
  for (const Row& row : rows) {
    testing::TempDir dir;
    const auto file = dir / "style-sync.json";
    if (row.text.empty()) {
      if (!testing::makeDamaged(file, row.damage, good)) continue;
    } else {
      dir.write("style-sync.json", row.text);
    }
    std::vector<std::string> said;
    ::testing::internal::CaptureStdout();
    StyleSyncState state(file, [&](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(state.get("u1", "mine"), std::nullopt) << row.what;
    ::testing::internal::GetCapturedStdout();
    const auto aside = testing::keptAside(file);
    ASSERT_EQ(aside.size(), 1u) << row.what;
    ASSERT_EQ(said.size(), 1u) << row.what;
    EXPECT_TRUE(said[0].starts_with("Không dùng được file đồng bộ style style-sync.json (")) << said[0];

    state.set("u1", "mine", "cd34");
    state.save();
    StyleSyncState again(file, [&](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(again.get("u1", "mine"), "cd34") << row.what;
    EXPECT_EQ(said.size(), 1u) << row.what;
    if (!row.text.empty()) {
      EXPECT_EQ(readFile(aside[0]), row.text) << row.what;
    }
  }
}

// A deletion goes to every account the style was in step with and to the
// one signed in; styles of one account are known as another's elsewhere.
TEST(StyleSyncState, DeletionsAndOwnersFollowEachAccount) {
  testing::TempDir dir;
  const auto file = dir.write("style-sync.json", R"({"accounts": {"u1": {"a": "1", "b": "2"}, "u2": {"a": "9"}}})");
  {
    StyleSyncState state(file, {});
    EXPECT_TRUE(state.ownedElsewhere("u3", "a"));
    EXPECT_FALSE(state.ownedElsewhere("u1", "b"));
    state.recordDeletion("a", std::string("u3"));
    state.setApart("u3", "b", "2");
    state.setSettingsOwner("u1");
    state.save();
  }
  StyleSyncState state(file, {});
  EXPECT_EQ(state.get("u1", "a"), std::nullopt);
  for (const char* uid : {"u1", "u2", "u3"}) EXPECT_EQ(state.deletions(uid), std::vector<std::string>{"a"}) << uid;
  EXPECT_TRUE(state.ownedElsewhere("u2", "a")) << "a deletion to send still belongs to its account";
  EXPECT_EQ(state.apart("u3", "b"), "2");
  EXPECT_EQ(state.settingsOwner(), "u1");
  state.set("u3", "b", "3");
  EXPECT_EQ(state.apart("u3", "b"), std::nullopt) << "in step with an account, it is no longer kept apart";
  state.forget("u2", "a");
  EXPECT_TRUE(state.deletions("u2").empty());
}

}  // namespace
}  // namespace ondrel
