#pragma once
// The windowed run's update answers: non-modal dialogs over the main window
// (up to date; a newer release with its notes and a button that opens its
// https page in the default browser; a failed check). Main thread only.

#include <functional>
#include <string>

#include "shell/updates/app_updates.h"

typedef struct _GtkWindow GtkWindow;

namespace ondrel {

class UpdateDialogs final : public UpdatePresenter {
 public:
  // `parent` and `lang` are asked each time a dialog opens.
  UpdateDialogs(std::function<GtkWindow*()> parent, std::function<std::string()> lang, std::string version,
                std::string build)
      : parent_(std::move(parent)), lang_(std::move(lang)), version_(std::move(version)), build_(std::move(build)) {}

  void announce(const UpdateRelease& release) override;
  void answer(const UpdateAnswer& answer) override;

 private:
  void message(const std::string& text, const std::string& detail);

  std::function<GtkWindow*()> parent_;
  std::function<std::string()> lang_;
  std::string version_, build_;
};

}  // namespace ondrel
