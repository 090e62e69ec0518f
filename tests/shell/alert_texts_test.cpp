// The window's fatal alerts in the page's language: known parts in English,
// the system's own words as they are, Vietnamese untouched.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/read_file.h"
#include "shell/defaults/user_defaults.h"
#include "shell/desktop/alert_texts.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

TEST(AlertTexts, PutsTheKnownPartsOfTheFatalAlertsInEnglish) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Không mở được đầu ra âm thanh: không có thiết bị âm thanh", "The audio output could not be opened: there is no audio device"},
      {"Không mở được đầu ra âm thanh: Cannot connect to JACK", "The audio output could not be opened: Cannot connect to JACK"},
      {"Không tải được bộ âm thanh sax: không tìm thấy dòng sax nào trong /opt/x/mods",
       "The sax sound package could not be loaded: no sax was found in /opt/x/mods"},
      {"Không tải được bộ âm thanh sax: mod alto chưa có bộ âm",
       "The sax sound package could not be loaded: the sax alto has no sound bank"},
      {"Không tải được bộ âm thanh sax: mod alto: tệp ../x.wav của bộ âm nằm ngoài thư mục mod",
       "The sax sound package could not be loaded: the sax alto: its sound bank file ../x.wav lies outside the mod's folder"},
      {"something else entirely", "something else entirely"},
  };
  for (const auto& [vi, en] : cases) {
    EXPECT_EQ(alertText(vi, "en"), en);
    EXPECT_EQ(alertText(vi, "vi"), vi);
  }
}

// Before the controller there are no defaults of the run's own: the stored
// choice is read as it is, a missing or unusable file meaning Vietnamese.
TEST(AlertTexts, TheStoredLanguageIsReadWithoutTheDefaults) {
  testing::TempDir dir;
  EXPECT_EQ(storedLang(dir / "missing"), "vi");
  const auto support = dir / "support";
  std::filesystem::create_directories(support);
  for (const auto& [text, lang] : std::vector<std::pair<std::string, std::string>>{
           {R"({"lang":"en","theme":"light"})", "en"}, {R"({"lang":"vi"})", "vi"}, {"{not json", "vi"}, {R"({"lang":7})", "vi"}}) {
    writeFileAtomically(UserDefaults::fileIn(support), text);
    EXPECT_EQ(storedLang(support), lang) << text;
    EXPECT_EQ(readFile(UserDefaults::fileIn(support)), std::optional<std::string>(text)) << "the file was changed";
  }
}

}  // namespace
}  // namespace ondrel
