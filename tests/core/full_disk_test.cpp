// Writes of the player's data on a full disk: each says what could not be
// saved and why, never naming a temporary file, and the settings save says
// so once and tries again at the next change.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "core_fixture.h"
#include "support/error_of.h"
#include "support/small_disk.h"
#include "takes/takes.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::CoreFixture;

// A tmpfs where the process may mount one; elsewhere every file written is
// held to a size smaller than any of these documents.
std::uint64_t smallDiskBytes() { return ::geteuid() == 0 ? 256 * 1024 : 2048; }

// Takes every byte left on the disk (a tmpfs), or arms the size limit.
void fillUp(testing::SmallDisk& disk) {
  if (!disk.mounted()) {
    disk.arm();
    return;
  }
  const fs::path filler = disk.path() / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

// Leaves one page free on the tmpfs (a small file fits, a second does not);
// held to a size, a file under 2 KiB is still written.
void leaveOnePage(testing::SmallDisk& disk) {
  fillUp(disk);
  if (!disk.mounted()) return;
  const fs::path filler = disk.path() / "filler";
  fs::resize_file(filler, fs::file_size(filler) - 4096);
}

std::string fullDiskReason(const testing::SmallDisk& disk) {
  return disk.mounted() ? "ổ đĩa đã đầy" : "file vượt quá dung lượng được phép";
}

class FullDisk : public ::testing::Test {
 protected:
  FullDisk() { RecordProperty("disk", disk.mounted() ? "a private tmpfs" : "files held to 2 KiB"); }

  CoreFixture f;
  testing::SmallDisk disk{f.data, smallDiskBytes()};
};

TEST_F(FullDisk, ASettingsSaveThatFailsIsSaidOnceAndTriedAgain) {
  auto core = f.started();
  fillUp(disk);
  const std::string line = "Không lưu được file cài đặt: " + fullDiskReason(disk);
  const auto saying = [&] {
    const auto all = CoreFixture::lines(*core);
    return std::count(all.begin(), all.end(), line);
  };
  ::testing::internal::CaptureStdout();
  core->setParams(Json{{"echoMix", 11}}, "ui");
  f.main.advance(std::chrono::seconds(2));
  core->setParams(Json{{"echoMix", 12}}, "ui");
  f.main.advance(std::chrono::seconds(2));
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(saying(), 1);
  EXPECT_THAT(console, HasSubstr(line));
  EXPECT_FALSE(fs::exists(f.settingsFile()));
  if (!disk.mounted()) return;  // the size limit stays for the process

  // Room again: the next change saves, and a later failure is said again.
  fs::remove(disk.path() / "filler");
  core->setParams(Json{{"echoMix", 13}}, "ui");
  f.main.advance(std::chrono::seconds(2));
  ASSERT_TRUE(fs::exists(f.settingsFile()));
  EXPECT_EQ(Json::parse(readFile(f.settingsFile()).value())["values"]["echoMix"], 13);
  fillUp(disk);
  core->setParams(Json{{"echoMix", 14}}, "ui");
  f.main.advance(std::chrono::seconds(2));
  EXPECT_EQ(saying(), 2);
}

TEST_F(FullDisk, EachWriteSaysWhatCouldNotBeSavedAndWhy) {
  auto core = f.started();
  const std::string capture = "Solo";
  const fs::path captures = core->takes().capturesDir();
  fs::create_directories(captures);
  writeFileAtomically(captures / (capture + ".midi.jsonl"), "{\"t\":0.10000,\"bytes\":[144,60,100]}\n");
  Style mine("mine", "Của tôi");
  mine.modId = "alto";
  core->styles().put(mine);
  const Json package = core->takes().shareExport(capture, {"a1"}, "ui");
  const Json packageDoc = Json::parse(readFile(package["file"].get<std::string>()).value());
  fillUp(disk);

  const std::string why = fullDiskReason(disk);
  struct Row {
    const char* what;
    std::function<void()> write;
    std::string error;
  };
  const std::vector<Row> rows{
      {"style create", [&] { core->createStyle(Json{{"name", "Mới"}, {"base", "a1"}}, "ui"); },
       "không lưu được style 'Mới': " + why},
      {"style update", [&] { core->updateStyle(Json{{"id", "mine"}, {"name", "Đổi tên"}}, "ui"); },
       "không lưu được style 'Đổi tên': " + why},
      {"style export", [&] { core->exportStyle("a1", true); }, "không xuất được style 'Alto 1': " + why},
      {"share export", [&] { core->takes().shareExport(capture, {"a1"}, "ui"); },
       "không xuất được gói chia sẻ của capture 'Solo': " + why},
      {"share import", [&] { core->takes().shareImport(packageDoc, "ui"); }, "không lưu được style 'Alto 1': " + why},
  };
  for (const Row& row : rows) {
    const std::string error = testing::errorOf(row.write);
    EXPECT_EQ(error, row.error) << row.what;
    EXPECT_THAT(error, Not(HasSubstr(".tmp"))) << row.what;
  }
  EXPECT_FALSE(core->styles().get("moi"));
  EXPECT_EQ(core->styles().get("mine")->name, "Của tôi");
}

TEST_F(FullDisk, AShareImportWhoseCaptureSettingsCannotBeWrittenKeepsNothing) {
  auto core = f.started();
  // The messages fit; the settings, a document of every parameter, do not.
  Json values = Json::object();
  for (const ParamDef& d : Config::defs()) values[std::string(d.key)] = d.def;
  const Json line{{"t", 0.1}, {"bytes", {144, 60, 100}}};
  const Json package{{"kind", "pemblo.share"},
                     {"format", 1},
                     {"capture", {{"name", "Solo"}, {"lines", Json::array({line})}, {"settings", {{"values", values}}}}},
                     {"styles", Json::array()}};
  const fs::path captures = core->takes().capturesDir();
  fs::create_directories(captures);
  const auto lines = core->log().since(0)["last"];
  leaveOnePage(disk);

  const std::string error = testing::errorOf([&] { core->takes().shareImport(package, "ui"); });
  EXPECT_EQ(error, "không lưu được capture của gói chia sẻ: " + fullDiskReason(disk));
  EXPECT_TRUE(fs::is_empty(captures)) << "no capture is kept without its settings";
  EXPECT_EQ(core->log().since(0)["last"], lines);
}

}  // namespace
}  // namespace ondrel
