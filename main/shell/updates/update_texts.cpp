/*
 * Builds the sentences the user reads about updates and, for a run without dialogs, sends them to
 * a callback line by line. English is chosen for exactly "en"; any other language value gives
 * Vietnamese. The presenter turns each kind of answer into one call of that callback, in
 * Vietnamese, and a newer release takes the same path as a direct announcement.
 */
#include "shell/updates/update_texts.h"

namespace ondrel {

namespace {
// Leaves out whichever part is empty: "1.2" and "45" give "1.2 (45)", no build gives "1.2", no
// version gives "(45)", and neither gives an empty string.
std::string versionAndBuild(const std::string& version, const std::string& build) {
  if (build.empty()) return version;
  return version.empty() ? "(" + build + ")" : version + " (" + build + ")";
}
}  // namespace

namespace update_text {

std::string upToDate(const std::string& version, const std::string& build, const std::string& lang) {
  const std::string v = versionAndBuild(version, build);
  if (lang == "en") return "Ondrel " + v + " is up to date.";
  return "Ondrel " + v + " là bản mới nhất.";
}

std::string newer(const UpdateRelease& release, const std::string& lang) {
  // The build is a number here, so its text is never empty and the parentheses appear even for
  // build 0.
  const std::string v = versionAndBuild(release.version, std::to_string(release.build));
  if (lang == "en") return "Ondrel " + v + " is available.";
  return "Đã có Ondrel " + v + ".";
}

std::string failedTitle(const std::string& lang) {
  return lang == "en" ? "Could not check for updates." : "Không kiểm tra được bản cập nhật.";
}

std::string openPage(const std::string& lang) { return lang == "en" ? "Open Release Page" : "Mở trang phát hành"; }

std::string later(const std::string& lang) { return lang == "en" ? "Later" : "Để sau"; }

std::string title(const std::string& lang) { return lang == "en" ? "Software Update" : "Cập nhật phần mềm"; }

}  // namespace update_text

void LineUpdatePresenter::announce(const UpdateRelease& release) {
  line_(update_text::newer(release, "vi") + " " + release.page);
}

void LineUpdatePresenter::answer(const UpdateAnswer& answer) {
  switch (answer.kind) {
    case UpdateAnswer::Kind::upToDate:
      line_(update_text::upToDate(version_, build_, "vi"));
      return;
    case UpdateAnswer::Kind::newer:
      announce(answer.release);
      return;
    case UpdateAnswer::Kind::failed:
      line_(update_text::failedTitle("vi") + " " + updateFailureText(answer, "vi"));
      return;
  }
}

}  // namespace ondrel
