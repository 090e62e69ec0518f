/*
 * Checks renderCached, which hands a callback a temporary path and gives the file its final name
 * only when the callback has returned. The result tells whether the file was already there: false
 * after a render, true when the callback was not needed. A file under its final name is therefore
 * complete, even if an earlier render threw or its process was killed.
 */
#include "takes/render/cached_render.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, hence the sort. Names with a leading dot are included, so
// leftover partial files show up.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CachedRender, RendersUnderAHiddenNameAndRenamesWhenComplete) {
  testing::TempDir dir;
  const fs::path file = dir / "cache" / "x.wav";
  fs::path seen;
  EXPECT_FALSE(renderCached(file, [&](const fs::path& partial) {
    seen = partial;
    EXPECT_FALSE(fs::exists(file));
    std::ofstream(partial) << "wave";
  }));
  EXPECT_EQ(seen.parent_path(), file.parent_path());
  const std::string name = seen.filename().string();
  EXPECT_EQ(name.rfind(".x.wav.", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 5), ".part");
  EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"x.wav"});
  EXPECT_TRUE(renderCached(file, [](const fs::path&) { FAIL() << "rendered again"; }));
}

// The partial file is removed and the callback's exception reaches the caller, so the next call
// renders afresh.
TEST(CachedRender, AFailureLeavesNothingBehind) {
  testing::TempDir dir;
  const fs::path file = dir / "x.wav";
  EXPECT_THROW(renderCached(file,
                            [](const fs::path& partial) {
                              std::ofstream(partial) << "half";
                              throw std::runtime_error("disk full");
                            }),
               std::runtime_error);
  EXPECT_TRUE(namesIn(dir.path()).empty());
  EXPECT_FALSE(renderCached(file, [](const fs::path& partial) { std::ofstream(partial) << "wave"; }));
}

TEST(CachedRender, ARemovedCacheFolderIsMadeAgain) {
  testing::TempDir dir;
  const fs::path folder = dir / "replays";
  EXPECT_FALSE(renderCached(folder / "a.wav", [](const fs::path& p) { std::ofstream(p) << 1; }));
  fs::remove_all(folder);
  EXPECT_FALSE(renderCached(folder / "b.wav", [](const fs::path& p) { std::ofstream(p) << 2; }));
  EXPECT_TRUE(fs::exists(folder / "b.wav"));
}

TEST(CachedRender, ARenderKilledMidwayCountsAsNotRendered) {
  testing::TempDir dir;
  const fs::path file = dir / "x.wav";
  // The render runs in a child process because SIGKILL ends it without any cleanup; only the late
  // rename can then protect the final name.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    renderCached(file, [](const fs::path& partial) {
      // The flush puts the bytes in the file before the kill, which would otherwise lose them in
      // the stream's buffer.
      std::ofstream(partial) << "half a render" << std::flush;
      ::kill(::getpid(), SIGKILL);
    });
    // Keeps a surviving child from running the rest of the tests; its normal exit then fails the
    // WIFSIGNALED check.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(file));
  // The partial file stays behind under its hidden name only.
  for (const std::string& name : namesIn(dir.path())) EXPECT_EQ(name[0], '.') << name;
  // The leftover partial file must neither count as a result nor block a new render.
  EXPECT_FALSE(renderCached(file, [](const fs::path& p) { std::ofstream(p) << "wave"; }));
}

}  // namespace
}  // namespace ondrel
