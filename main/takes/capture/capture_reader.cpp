/*
 * Turns a capture's log into time-ordered events: the text is cut into lines, each line is parsed
 * and checked, and its MIDI bytes are mapped to one event. An unusable line is counted but
 * otherwise skipped, so one bad line does not lose the rest of the log. The remaining functions
 * check client names and find the files belonging to a capture.
 */
#include "takes/capture/capture_reader.h"

#include <algorithm>
#include <cmath>

#include "common/bounded_read.h"
#include "common/json_read.h"
#include "model/core_error.h"

namespace ondrel {

namespace {

constexpr double kMaxLineSeconds = 86'400;

}  // namespace

std::optional<int> captureByte(const Json& v) {
  const auto x = jsonNumber(v);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  // The fraction is dropped before the range test, so 255.9 passes as 255 and -0.5 as 0. Testing
  // the double first matters because converting an out-of-range value to int is undefined.
  const double whole = std::trunc(*x);
  if (whole < 0 || whole > 255) return std::nullopt;
  return static_cast<int>(whole);
}

std::optional<CaptureEvent> captureMessageEvent(double t, const std::vector<int>& bytes) {
  if (bytes.empty() || bytes[0] < 0x80) return std::nullopt;
  const std::size_t n = bytes.size();
  const int data1 = n > 1 ? bytes[1] : 0;
  const int data2 = n > 2 ? bytes[2] : 0;
  // The high four bits give the message type and the low four the channel, so 0x93 is handled as
  // 0x90.
  switch (bytes[0] & 0xF0) {
    case 0x80:
      if (n < 2) return std::nullopt;
      return CaptureEvent{t, EvKind::noteOff, data1, 0};
    case 0x90:
      if (n < 3) return std::nullopt;
      if (data2 > 0) return CaptureEvent{t, EvKind::noteOn, data1, data2};
      // A note-on with velocity 0 is a note-off by MIDI convention.
      return CaptureEvent{t, EvKind::noteOff, data1, 0};
    case 0xB0:
      if (n < 3) return std::nullopt;
      return CaptureEvent{t, EvKind::cc, data1, data2};
    case 0xD0:
      if (n < 2) return std::nullopt;
      return CaptureEvent{t, EvKind::pressure, data1, 0};
    case 0xE0:
      if (n < 3) return std::nullopt;
      // The low seven bits come first: data bytes 0 and 64 give 0 + 128 × 64 = 8192, the centre of
      // the bend range.
      return CaptureEvent{t, EvKind::bend, 0, data1 + 128 * data2};
    default:
      return std::nullopt;
  }
}

std::optional<CaptureEvent> parseCaptureLine(std::string_view line) {
  const auto doc = parseJson(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto t = memberNumber(*doc, "t");
  if (!t || !std::isfinite(*t) || *t < 0 || *t >= kMaxLineSeconds) return std::nullopt;
  const Json* list = jsonMember(*doc, "bytes");
  if (!list || !list->is_array() || list->empty()) return std::nullopt;
  std::vector<int> bytes;
  bytes.reserve(list->size());
  for (const Json& v : *list) {
    const auto b = captureByte(v);
    // One bad entry rejects the whole line, since leaving it out would shift the later bytes into
    // the wrong places.
    if (!b) return std::nullopt;
    bytes.push_back(*b);
  }
  return captureMessageEvent(*t, bytes);
}

Capture parseCapture(std::string data) {
  Capture cap;
  std::string_view rest(data);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The last line may lack a newline; `end` is then npos, the line is all that remains, and
    // `rest` becomes empty to end the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    ++cap.lines;
    if (auto ev = parseCaptureLine(line)) cap.events.push_back(*ev);
  }
  // A stable sort is needed to keep messages with equal times in log order, such as a controller
  // change sent just before its note.
  std::stable_sort(cap.events.begin(), cap.events.end(),
                   [](const CaptureEvent& x, const CaptureEvent& y) { return x.t < y.t; });
  if (!cap.events.empty()) {
    cap.first = cap.events.front().t;
    cap.last = cap.events.back().t;
  }
  // Moved only after parsing, because `rest` and each `line` are views into this string.
  cap.data = std::move(data);
  return cap;
}

Capture readCapture(const std::filesystem::path& url) {
  auto bytes = readRegularFile(url, kCaptureMaxBytes);
  // An empty result is the size refusal; failures to read arrive as exceptions and pass through.
  if (!bytes) throw CoreError("capture quá lớn");
  return parseCapture(std::move(*bytes));
}

bool captureNameAllowed(std::string_view name) {
  // The ".." test covers the whole name, so "a..b" is refused too.
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.front() != '.';
}

std::optional<std::filesystem::path> capturePath(const std::filesystem::path& capturesDir, std::string_view name) {
  if (!captureNameAllowed(name)) return std::nullopt;
  auto url = capturesDir / (std::string(name) + ".midi.jsonl");
  std::error_code ec;
  // With the error code form, a failed lookup reads as an absent capture and does not throw.
  if (!std::filesystem::exists(url, ec)) return std::nullopt;
  return url;
}

std::optional<Json> captureSettings(const std::filesystem::path& capturesDir, std::string_view name) {
  std::optional<std::string> text;
  // Settings are optional to the caller, so a missing, unreadable, oversized or malformed document
  // gives the same empty result.
  try {
    text = readRegularFile(capturesDir / (std::string(name) + ".settings.json"), kCaptureSettingsMaxBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  auto doc = parseJson(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

}  // namespace ondrel
