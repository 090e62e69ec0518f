#pragma once
// Reading a capture back: the MIDI log of a capture (<base>.midi.jsonl, one
// {"t": seconds, "bytes": [...]} object per line, as the MIDI input and share
// imports write it) parsed into input events in time order, and the capture's
// settings document. Used by share export and capture replay, on whichever
// thread asks (nothing here keeps state).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "engine/events/event.h"

namespace ondrel {

// Logs larger than this are refused ("capture quá lớn").
inline constexpr std::size_t kCaptureMaxBytes = 64'000'000;
// Refusal of work on a capture that holds no message (replay, share export).
inline constexpr const char* kCaptureHasNoMessages = "capture này không có tín hiệu MIDI nào";
// Settings documents larger than this read as absent.
inline constexpr std::size_t kCaptureSettingsMaxBytes = 1'000'000;

struct CaptureEvent {
  double t = 0;  // seconds from the capture's start
  EvKind kind = EvKind::noteOn;
  int a = 0;
  int b = 0;

  friend bool operator==(const CaptureEvent&, const CaptureEvent&) = default;
};

struct Capture {
  std::vector<CaptureEvent> events;  // by t, equal times in log order
  std::int64_t lines = 0;            // non-empty lines, used or not
  double first = 0;                  // t of the first and last event; 0 without events
  double last = 0;
  std::string data;                  // the whole log as read
};

// A byte of a logged message: a JSON number (not a boolean) whose whole part
// is 0-255, checked as a double before any conversion.
std::optional<int> captureByte(const Json& v);

// The event one logged message gives: channel ignored, running status not
// resolved, bytes beyond those needed ignored. Nothing for a message without
// an event (program change, polyphonic pressure, system) or one too short.
std::optional<CaptureEvent> captureMessageEvent(double t, const std::vector<int>& bytes);

// One line of a log: the event it gives, or nothing when the line is not a
// JSON object with a usable `t` (finite, 0 <= t < 86400) and `bytes` (a
// non-empty array of numbers 0-255) or its message gives no event.
std::optional<CaptureEvent> parseCaptureLine(std::string_view line);

// Parses a whole log held in memory (no size check).
Capture parseCapture(std::string data);

// Reads and parses the log at `url`. Throws std::system_error when it
// cannot be read (or is not a regular file), CoreError "capture quá lớn"
// beyond kCaptureMaxBytes.
Capture readCapture(const std::filesystem::path& url);

// Whether a client's capture name may be looked up: not empty, no "/", no
// "..", not beginning with ".".
bool captureNameAllowed(std::string_view name);

// <captures>/<name>.midi.jsonl when the name is allowed and that file exists.
std::optional<std::filesystem::path> capturePath(const std::filesystem::path& capturesDir, std::string_view name);

// The capture's settings document when <captures>/<name>.settings.json is a
// regular file of at most kCaptureSettingsMaxBytes holding a JSON object.
// The name is not checked: callers pass names capturePath accepted.
std::optional<Json> captureSettings(const std::filesystem::path& capturesDir, std::string_view name);

}  // namespace ondrel
