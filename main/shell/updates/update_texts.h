#pragma once
// What the user reads about updates, in Vietnamese or English ("en"), for the
// dialogs and the change log; and the headless run's presenter, which writes
// the answers as change-log lines. Main thread.

#include <functional>
#include <string>

#include "shell/updates/app_updates.h"

namespace ondrel {

namespace update_text {
std::string upToDate(const std::string& version, const std::string& build, const std::string& lang);
std::string newer(const UpdateRelease& release, const std::string& lang);
std::string failedTitle(const std::string& lang);
std::string openPage(const std::string& lang);
std::string later(const std::string& lang);
std::string title(const std::string& lang);
}  // namespace update_text

// A headless run has no dialogs: every answer is one line.
class LineUpdatePresenter final : public UpdatePresenter {
 public:
  LineUpdatePresenter(std::string version, std::string build, std::function<void(const std::string&)> line)
      : version_(std::move(version)), build_(std::move(build)), line_(std::move(line)) {}
  void announce(const UpdateRelease& release) override;
  void answer(const UpdateAnswer& answer) override;

 private:
  std::string version_, build_;
  std::function<void(const std::string&)> line_;
};

}  // namespace ondrel
