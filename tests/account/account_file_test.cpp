// The account file read back at start: one that cannot be used is kept aside
// and said once; a later sign-in or sign-out writes or removes only the
// program's own file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_fixture.h"
#include "support/damaged_files.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// Plants an unusable account file, builds an account service over it and checks the outcome in the
// folder, the change log and the console text. Each row gets a fresh fixture, which is why exactly
// one log line and one kept-aside file can be demanded. The same service then saves and clears a
// session, to show that both act on account.json and leave the kept-aside file as it was.
std::vector<std::string> logLines(const ChangeLog& log) {
  std::vector<std::string> out;
  const Json doc = log.since(0);
  for (const auto& e : doc["entries"]) out.push_back(e["what"].get<std::string>());
  return out;
}

TEST(AccountFile, AnUnusableFileIsKeptAsideAndReported) {
  const std::string good = R"({"uid": "u1", "email": "a@b.c", "provider": "google.com"})";
  struct Row {
    const char* what;
    testing::Damage damage;
    std::string text;  // written instead of the damage when not empty
    std::string reason;
  };
  std::vector<Row> rows;
  for (const auto& r : testing::damageRows()) rows.push_back({r.what, r.damage, "", ""});
  // The damage value is only a filler here: the text is not empty, so it is written as it stands
  // and makeDamaged is not called.
  rows.push_back({"uid of the wrong type", testing::Damage::empty, R"({"uid": 5})", "thiếu uid hoặc có mục sai kiểu"});
  for (const Row& row : rows) {
    testing::AccountFixture f;
    if (row.text.empty()) {
      if (!testing::makeDamaged(f.file(), row.damage, good)) continue;
    } else {
      f.dir.write("account.json", row.text);
    }
    ::testing::internal::CaptureStdout();
    auto svc = f.service();
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(svc->signedIn()) << row.what;
    const auto aside = testing::keptAside(f.file());
    ASSERT_EQ(aside.size(), 1u) << row.what;
    const auto lines = logLines(f.log);
    ASSERT_EQ(lines.size(), 1u) << row.what;
    // Rows from damageRows carry an empty reason, so for them this checks the sentence only up to
    // the opening bracket.
    EXPECT_TRUE(lines[0].starts_with("Không dùng được file tài khoản account.json (" + row.reason)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(aside[0].filename().string())) << lines[0];
    EXPECT_NE(console.find(lines[0]), std::string::npos) << row.what;

    svc->save(testing::AccountFixture::session("u2"));
    svc->flushCredentials();
    const auto written = decodeSessionFile(readFile(f.file()).value_or(""));
    ASSERT_TRUE(written) << row.what;
    EXPECT_EQ(written->session.uid, "u2") << row.what;
    svc->save(std::nullopt);
    svc->flushCredentials();
    EXPECT_FALSE(fs::exists(f.file())) << row.what;
    // symlink_status does not follow links, so a kept-aside link still counts as present when its
    // target is gone.
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside[0]))) << row.what;
    if (fs::is_regular_file(aside[0])) {
      EXPECT_EQ(readFile(aside[0]), row.text.empty() ? testing::damagedBytes(row.damage, good) : row.text) << row.what;
    }
  }
}

}  // namespace
}  // namespace ondrel
