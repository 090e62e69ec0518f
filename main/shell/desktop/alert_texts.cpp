/*
 * Translates by matching fixed Vietnamese openings and reasons and keeping the variable parts,
 * such as a folder or a mod's name. alertText strips a known opening and gives the rest to
 * reasonText; what matches nothing passes through unchanged. The patterns must equal the messages'
 * wording exactly, or an English alert shows Vietnamese.
 */
#include "shell/desktop/alert_texts.h"

#include <array>
#include <optional>
#include <string_view>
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

// The part of `text` between `head` and `tail`, when it has both.
std::optional<std::string> between(const std::string& text, std::string_view head, std::string_view tail) {
  // The length test keeps head and tail from overlapping, which would make the subtraction below
  // wrap around. An empty middle is still a match.
  if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return std::nullopt;
  return text.substr(head.size(), text.size() - head.size() - tail.size());
}

std::string reasonText(const std::string& reason) {
  if (reason == "không có thiết bị âm thanh") return "there is no audio device";
  if (auto folder = between(reason, "không tìm thấy dòng sax nào trong ", "")) return "no sax was found in " + *folder;
  if (auto mod = between(reason, "mod ", " chưa có bộ âm")) return "the sax " + *mod + " has no sound bank";
  if (auto middle = between(reason, "mod ", " của bộ âm nằm ngoài thư mục mod")) {
    constexpr std::string_view kFile = ": tệp ";
    // Splits at the last mark, so a name holding the same words stays whole: "mod alto: tệp a.wav
    // của bộ âm nằm ngoài thư mục mod" yields "alto" and "a.wav".
    const std::string::size_type cut = middle->rfind(kFile);
    if (cut != std::string::npos) {
      return "the sax " + middle->substr(0, cut) + ": its sound bank file " + middle->substr(cut + kFile.size()) +
             " lies outside the mod's folder";
    }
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
  // Without a known opening, the message may still be a bare reason.
  return reasonText(message);
}

std::string storedLang(const std::filesystem::path& supportDir) {
  const auto text = readFile(UserDefaults::fileIn(supportDir));
  const auto doc = text ? parseJson(*text) : std::nullopt;
  return doc && memberString(*doc, "lang") == "en" ? "en" : "vi";
}

}  // namespace ondrel
