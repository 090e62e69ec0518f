/*
 * Exercises writeFileAtomically and readFile in a temporary directory: replacing a file, writing
 * into a folder that does not exist, and four threads replacing one target at once. The checks
 * look at the content left behind and at the directory listing.
 */
#include "common/atomic_file.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ondrel {
namespace {

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFiles) {
  testing::TempDir dir;
  auto target = dir / "settings.json";
  writeFileAtomically(target, "first");
  writeFileAtomically(target, "second, longer");
  EXPECT_EQ(readFile(target), "second, longer");
  int count = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 1);
}

TEST(AtomicFile, FailureLeavesTheTargetAlone) {
  testing::TempDir dir;
  EXPECT_THROW(writeFileAtomically(dir / "missing-folder" / "x.json", "data"), std::system_error);
  EXPECT_FALSE(readFile(dir / "missing-folder" / "x.json"));
}

TEST(AtomicFile, ConcurrentWritersLeaveOneWholeVersion) {
  testing::TempDir dir;
  auto target = dir / "state.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // Each thread's text has its own length and letter: thread 2 writes 1002 times 'c'. A mix of
      // two versions would therefore show.
      for (int i = 0; i < 50; ++i) writeFileAtomically(target, std::string(1000 + t, char('a' + t)));
    });
  for (auto& w : writers) w.join();
  auto text = readFile(target);
  ASSERT_TRUE(text);
  ASSERT_FALSE(text->empty());
  // The first letter tells which writer came last, and so the length to expect: 'c' needs 1002
  // bytes.
  EXPECT_EQ(text->size(), 1000u + static_cast<size_t>(text->front() - 'a'));
  EXPECT_EQ(text->find_first_not_of(text->front()), std::string::npos);
}

}  // namespace
}  // namespace ondrel
