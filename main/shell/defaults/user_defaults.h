#pragma once
// The shell's per-user preferences: the theme, the menu and panel language,
// the main window's frame. One small JSON object in the support folder,
// rewritten whole (atomically) on every change; a missing file reads as
// empty, and so does an unusable one, which is first moved aside and
// reported (common/read_back.h). Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_read.h"

namespace ondrel {

// The main window's saved size and, where the display server tells it, its
// position.
struct WindowFrame {
  int width = 0;
  int height = 0;
  std::optional<int> x, y;
};

class UserDefaults {
 public:
  // The file of a run whose support folder is `supportDir`.
  static std::filesystem::path fileIn(const std::filesystem::path& supportDir);

  // `report` takes the line said when an unusable file was moved aside.
  explicit UserDefaults(std::filesystem::path file, std::function<void(const std::string&)> report = {});

  // The stored text under `key`, or none (absent or not text).
  std::optional<std::string> string(std::string_view key) const;
  // The stored whole number under `key`, or none.
  std::optional<std::int64_t> integer(std::string_view key) const;
  // Stores `value` and writes the file. False (with a line on standard
  // error) when the file cannot be written, or must not be (an unusable file
  // that could not be moved aside); the value is kept for the run.
  bool set(std::string_view key, Json value);

  // "dark" when none is saved.
  std::string theme() const;
  // "en" exactly when "en" is stored, else "vi".
  std::string lang() const;
  std::optional<WindowFrame> windowFrame() const;
  bool setWindowFrame(const WindowFrame& frame);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  Json values_ = Json::object();
  bool keptOff_ = false;
};

}  // namespace ondrel
