#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/atomic_file.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

mode_t permissions(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(AtomicFile, CreatesTheFileWithTheAskedMode) {
  testing::TempDir dir;
  const mode_t old = ::umask(0);
  writeFileAtomically(dir / "private.json", "{}", 0600);
  writeFileAtomically(dir / "plain.json", "{}");
  // Replacing a private file keeps it private: the new file is made afresh.
  writeFileAtomically(dir / "private.json", "{\"a\":1}", 0600);
  ::umask(old);
  EXPECT_EQ(permissions(dir / "private.json"), 0600u);
  EXPECT_EQ(permissions(dir / "plain.json"), 0644u);
  EXPECT_EQ(readFile(dir / "private.json").value_or(""), "{\"a\":1}");
}

}  // namespace
}  // namespace ondrel
