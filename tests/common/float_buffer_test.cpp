/*
 * Tests FloatBuffer and readFloatFile. Files of raw floats are written from a known ramp, read
 * back and compared byte by byte, and one buffer's storage is followed by its address through
 * moves and shrinking.
 */
#include "common/float_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "common/read_file.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

// Rises by 0.5 from -7.25, so element 2 is -6.25. Every value is exact in a float up to the
// largest count used here, so no two elements are equal.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0.5f - 7.25f;
  return v;
}

// Small and huge-page sized files, with and without trailing bytes: every
// whole float comes back bit for bit, the partial one is dropped.
TEST(FloatBuffer, ReadsFloatFilesWhole) {
  testing::TempDir dir;
  // The last count is 3145728 floats, or 12 MiB.
  for (const std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{3} << 20}) {
    for (const std::size_t tail : {0, 3}) {
      const auto values = ramp(count);
      const auto path = dir.path() / ("f" + std::to_string(count) + "_" + std::to_string(tail));
      {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(count * sizeof(float)));
        // Writes the first 0 or 3 bytes of the text; three are less than one 4-byte float.
        out.write("abc", static_cast<std::streamsize>(tail));
      }
      const FloatBuffer b = readFloatFile(path, kMaxBankSampleBytes);
      ASSERT_EQ(b.size(), count);
      EXPECT_EQ(std::memcmp(b.data(), values.data(), count * sizeof(float)), 0) << count << " floats";
    }
  }
}

TEST(FloatBuffer, MovesOwnershipAndShrinks) {
  FloatBuffer a(600000);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i);
  const float* block = a.data();

  FloatBuffer b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.data(), nullptr);
  // The same address shows that the block was handed over, not copied.
  EXPECT_EQ(b.data(), block);

  FloatBuffer c(10);
  c = std::move(b);  // c's own block is released, b's taken over
  EXPECT_EQ(c.data(), block);
  EXPECT_EQ(c[599999], 599999.0f);
  c.shrink(5);
  EXPECT_EQ(c.size(), 5u);
  // Shrinking to more than the current size changes nothing.
  c.shrink(50);
  EXPECT_EQ(c.size(), 5u);
  EXPECT_TRUE(FloatBuffer(0).empty());
}

}  // namespace
}  // namespace ondrel
