/*
 * Covers the conversion of binary16 samples to float and the store that finds, reads and caches
 * impulse responses. The store tests write presets into a temporary folder, point the store at it
 * with setDirectory and compare what ir returns. The last one sets no folder, so its lookup
 * depends on the working directory.
 */
#include "engine/room/room_irs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unistd.h>

#include "impulse_files.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::kHalfHalf;
using testing::kHalfOne;
using testing::TempDir;

TEST(HalfToFloat, ConvertsEachKindOfHalfExactly) {
  struct Case {
    std::uint16_t half;
    float value;
  };
  // The values sit on the format's borders: 0x0001 and 0x03FF are the smallest and largest
  // subnormals, 0x0400 the smallest normal, 0x7BFF the largest finite half. 0x3555 works out as (1
  // + 341/1024) / 4.
  for (const Case& c : {Case{0x3C00, 1.0f}, Case{0xC000, -2.0f}, Case{0x0001, 0x1p-24f},
                        Case{0x03FF, 1023 * 0x1p-24f}, Case{0x0400, 0x1p-14f}, Case{0x7BFF, 65504.0f},
                        Case{0x3555, 0.333251953125f}, Case{0x7C00, std::numeric_limits<float>::infinity()},
                        Case{0xFC00, -std::numeric_limits<float>::infinity()}, Case{0x0000, 0.0f}}) {
    EXPECT_EQ(halfToFloat(c.half), c.value) << std::hex << c.half;
  }
  // -0.0f compares equal to 0.0f, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
  EXPECT_EQ(halfToFloat(0x8000), 0.0f);
  EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
  EXPECT_TRUE(std::isnan(halfToFloat(0xFC01)));
}

class RoomIRsTest : public ::testing::Test {
 protected:
  TempDir dir;
  // A store per test instead of RoomIRs::shared(), so no folder or cached response carries over.
  RoomIRs store;
};

TEST_F(RoomIRsTest, ReadsAPresetAndIgnoresAnOddLastByte) {
  std::string bytes = testing::impulseBytes(3, {{1, kHalfOne, kHalfHalf}});
  // Three stereo frames take 12 bytes; the 13th is half a sample and is dropped, leaving six
  // floats.
  bytes.push_back('\x7f');
  testing::writeRoomFolder(dir, {{"plate", bytes}});
  store.setDirectory(dir.path());
  const ImpulseResponse ir = store.ir("plate");
  ASSERT_TRUE(ir);
  EXPECT_EQ(*ir, (std::vector<float>{0, 0, 1.0f, 0.5f, 0, 0}));
}

TEST_F(RoomIRsTest, AnUnknownNameStandsForLargeHall) {
  testing::writeRoomFolder(dir, {{"largeHall", testing::impulseBytes(2, {{0, kHalfOne, kHalfOne}})}});
  store.setDirectory(dir.path());
  const ImpulseResponse hall = store.ir("largeHall");
  ASSERT_TRUE(hall);
  EXPECT_EQ(store.ir("ballroom"), hall);
  EXPECT_EQ(store.ir(""), hall);
  EXPECT_EQ(RoomIRs::presetFor("cathedral"), "cathedral");
  EXPECT_EQ(RoomIRs::presetFor("Cathedral"), "largeHall");
}

TEST_F(RoomIRsTest, AMissingFileIsTriedAgainLater) {
  testing::writeRoomFolder(dir, {});
  store.setDirectory(dir.path());
  // The failure is not cached, so the next call reads the file written in between.
  EXPECT_FALSE(store.ir("smallRoom"));
  dir.write("smallRoom.f16", testing::impulseBytes(1, {}));
  const ImpulseResponse ir = store.ir("smallRoom");
  ASSERT_TRUE(ir);
  EXPECT_EQ(ir->size(), 2u);
}

TEST_F(RoomIRsTest, CachesUntilTheFolderIsSetAgain) {
  testing::writeRoomFolder(dir, {{"plate", testing::impulseBytes(1, {{0, kHalfOne, kHalfOne}})}});
  store.setDirectory(dir.path());
  const ImpulseResponse first = store.ir("plate");
  ASSERT_TRUE(first);
  dir.write("plate.f16", testing::impulseBytes(2, {}));
  EXPECT_EQ(store.ir("plate"), first);
  // Setting even the same path drops the cache; the new two-frame file then gives 4 floats.
  store.setDirectory(dir.path());
  const ImpulseResponse reread = store.ir("plate");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->size(), 4u);
}

TEST_F(RoomIRsTest, AnEmptyFileIsAnEmptyResponse) {
  testing::writeRoomFolder(dir, {{"plate", ""}});
  store.setDirectory(dir.path());
  const ImpulseResponse ir = store.ir("plate");
  // Present but empty, unlike the false result for a missing file.
  ASSERT_TRUE(ir);
  EXPECT_TRUE(ir->empty());
}

TEST_F(RoomIRsTest, WithoutAFolderSetFindsRoomBesideTheWorkingDirectory) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_FALSE(store.directory()) << "a room folder without room.json is not one";
  dir.write("room/plate.f16", testing::impulseBytes(1, {}));
  EXPECT_FALSE(store.ir("plate"));
  dir.write("room/room.json", "{}");
  const auto found = store.directory();
  // Restored before the ASSERT, which would return early on failure and leave the whole process in
  // the temporary folder.
  std::filesystem::current_path(before);
  ASSERT_TRUE(found);
  EXPECT_TRUE(std::filesystem::equivalent(*found, dir / "room"));
}

}  // namespace
}  // namespace ondrel
