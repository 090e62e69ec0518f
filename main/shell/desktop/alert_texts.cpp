#include "shell/desktop/alert_texts.h"

#include <array>
#include <regex>
#include <utility>

#include "common/json_read.h"
#include "common/read_file.h"
#include "shell/defaults/user_defaults.h"

namespace ondrel {

namespace {

// The openings of the fatal messages, and the known reasons that follow them.
constexpr std::array<std::pair<const char*, const char*>, 2> kOpenings = {{
    {"Không tải được bộ âm thanh sax: ", "The sax sound package could not be loaded: "},
    {"Không mở được đầu ra âm thanh: ", "The audio output could not be opened: "},
}};

std::string reasonText(const std::string& reason) {
  static const std::array<std::pair<std::regex, const char*>, 4> reasons = {{
      {std::regex("^không có thiết bị âm thanh$"), "there is no audio device"},
      {std::regex("^không tìm thấy dòng sax nào trong (.*)$"), "no sax was found in $1"},
      {std::regex("^mod (.*) chưa có bộ âm$"), "the sax $1 has no sound bank"},
      {std::regex("^mod (.*): tệp (.*) của bộ âm nằm ngoài thư mục mod$"),
       "the sax $1: its sound bank file $2 lies outside the mod's folder"},
  }};
  for (const auto& [pattern, english] : reasons) {
    std::smatch m;
    if (std::regex_match(reason, m, pattern)) return m.format(english);
  }
  return reason;
}

}  // namespace

std::string alertText(const std::string& message, const std::string& lang) {
  if (lang != "en") return message;
  for (const auto& [vi, en] : kOpenings) {
    const std::string opening(vi);
    if (message.starts_with(opening)) return en + reasonText(message.substr(opening.size()));
  }
  return reasonText(message);
}

std::string storedLang(const std::filesystem::path& supportDir) {
  const auto text = readFile(UserDefaults::fileIn(supportDir));
  const auto doc = text ? parseJson(*text) : std::nullopt;
  return doc && memberString(*doc, "lang") == "en" ? "en" : "vi";
}

}  // namespace ondrel
