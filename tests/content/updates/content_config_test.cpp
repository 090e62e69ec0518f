/*
 * Writes small info files into a temporary folder and loads them, first with unusable text, where
 * the load falls back to defaults instead of failing, then with good settings. The last test
 * parses the information file that the build itself produced.
 */
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "content/updates/content_config.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::TempDir;

TEST(ContentConfigTest, MissingOrBrokenInfoMeansNotConfigured) {
  TempDir dir;
  for (const char* text : {"", "not json", "[]", R"({"OndrelContentBaseURL":"","OndrelContentPublicKey":""})"}) {
    ContentConfig c = loadContentConfig(dir.write("info.json", text));
    EXPECT_EQ(c.channel, "beta") << text;
    EXPECT_EQ(c.base, "") << text;
    EXPECT_TRUE(c.keys.empty()) << text;
  }
  // A path with no file behind it must give a config without keys, not an exception.
  EXPECT_TRUE(loadContentConfig(dir / "missing.json").keys.empty());
}

TEST(ContentConfigTest, BuildSettingsBecomeKeysBaseAndChannel) {
  TempDir dir;
  ContentConfig c = loadContentConfig(dir.write(
      "info.json",
      R"({"OndrelContentChannel":"stable","OndrelContentBaseURL":"https://content.example/v1","OndrelContentPublicKey":"S2V5"})"));
  EXPECT_EQ(c.channel, "stable");
  // The base gains the trailing slash that the setting lacks, so relative paths can be appended
  // directly: v1 becomes v1/.
  EXPECT_EQ(c.base, "https://content.example/v1/");
  EXPECT_EQ(c.keys, (ContentKeys{{"k1", "S2V5"}}));
}

TEST(ContentConfigTest, TheBuildWritesItsInformationFile) {
  auto info = parseJson(std::string(*readFile(testing::builtResources() / "info.json")));
  ASSERT_TRUE(info && info->is_object());
  EXPECT_EQ((*info)["CFBundleShortVersionString"], "1.1");
  EXPECT_TRUE((*info)["OndrelContentChannel"].is_string());
  EXPECT_TRUE((*info)["OndrelContentPublicKey"].is_string());
}

}  // namespace
}  // namespace ondrel
