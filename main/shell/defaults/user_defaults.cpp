/*
 * Keeps the preferences as one JSON object in memory, read once at construction and written out
 * whole by set. The getters check type and range as they read, so a bad value in the file counts
 * as absent instead of failing. When keptOff_ is set at construction, it stays so for the object's
 * life and changes live in memory only.
 */
#include "shell/defaults/user_defaults.h"

#include <iostream>

#include "common/atomic_file.h"
#include "common/read_back.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;
// Bounds a saved width or height, and a coordinate in both signs.
constexpr int kMaxSide = 100000;
}  // namespace

fs::path UserDefaults::fileIn(const fs::path& supportDir) { return supportDir / "user-defaults.json"; }

UserDefaults::UserDefaults(fs::path file, std::function<void(const std::string&)> report) : file_(std::move(file)) {
  ReadBackRules rules;
  rules.what = "file tuỳ chọn giao diện";
  rules.maxBytes = kMaxFileBytes;
  rules.report = std::move(report);
  ReadBack read = readBack(file_, rules);
  keptOff_ = read.keepOff();
  if (read.doc) values_ = std::move(*read.doc);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return jsonInt(*it);
}

bool UserDefaults::set(std::string_view key, Json value) {
  // Memory changes before the write is tried, so the getters return the new value even when set
  // returns false.
  values_[std::string(key)] = std::move(value);
  if (keptOff_) {
    std::cerr << "Ondrel: không lưu " << file_.string() << " để khỏi ghi đè lên file cũ không đọc được" << std::endl;
    return false;
  }
  try {
    // The folder may not exist at the first save; an existing one is no error.
    fs::create_directories(file_.parent_path());
    writeFileAtomically(file_, values_.dump(2) + "\n");
    return true;
  } catch (const std::exception& e) {
    std::cerr << "Ondrel: không lưu được " << file_.string() << ": " << e.what() << std::endl;
    return false;
  }
}

std::string UserDefaults::theme() const { return string("theme").value_or("dark"); }

std::string UserDefaults::lang() const { return string("lang") == "en" ? "en" : "vi"; }

std::optional<WindowFrame> UserDefaults::windowFrame() const {
  const auto it = values_.find("window");
  if (it == values_.end() || !it->is_object()) return std::nullopt;
  const Json& frame = *it;
  const auto side = [&](const char* key) -> std::optional<int> {
    const auto v = memberInt(frame, key);
    // The range is checked before narrowing to int: a width of 0 or 100001 makes the whole frame
    // absent.
    if (!v || *v < 1 || *v > kMaxSide) return std::nullopt;
    return static_cast<int>(*v);
  };
  const auto coordinate = [&](const char* key) -> std::optional<int> {
    const auto v = memberInt(frame, key);
    if (!v || *v < -kMaxSide || *v > kMaxSide) return std::nullopt;
    return static_cast<int>(*v);
  };
  const auto w = side("width"), h = side("height");
  if (!w || !h) return std::nullopt;
  WindowFrame out{*w, *h, coordinate("x"), coordinate("y")};
  // A position counts only as a pair: with x 40 and y missing, both are dropped and the size
  // stands alone.
  if (!out.x || !out.y) out.x = out.y = std::nullopt;
  return out;
}

bool UserDefaults::setWindowFrame(const WindowFrame& frame) {
  Json v = {{"width", frame.width}, {"height", frame.height}};
  // The new object replaces the old one whole, so a frame without a position also clears the one
  // saved before.
  if (frame.x && frame.y) {
    v["x"] = *frame.x;
    v["y"] = *frame.y;
  }
  return set("window", std::move(v));
}

}  // namespace ondrel
