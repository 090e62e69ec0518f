#include "host/midi/midi_parser.h"

#include <optional>

namespace ondrel {

namespace {

std::optional<Ev> channelEvent(std::uint8_t status, std::int64_t d0, std::int64_t d1) noexcept {
  switch (status & 0xF0) {
    case 0x80: return Ev{0, EvKind::noteOff, d0, 0};  // the release velocity is not used
    case 0x90: return d1 > 0 ? Ev{0, EvKind::noteOn, d0, d1} : Ev{0, EvKind::noteOff, d0, 0};
    case 0xB0: return Ev{0, EvKind::cc, d0, d1};
    case 0xC0: return Ev{0, EvKind::program, d0, 0};
    case 0xD0: return Ev{0, EvKind::pressure, d0, 0};
    case 0xE0: return Ev{0, EvKind::bend, 0, d0 + 128 * d1};
    default: return std::nullopt;  // polyphonic key pressure
  }
}

}  // namespace

std::vector<Ev> MidiParser::feed(std::span<const std::uint8_t> bytes) {
  std::vector<Ev> events;
  feedEach(bytes, [&](const Ev& ev) { events.push_back(ev); });
  return events;
}

std::optional<Ev> MidiParser::step(std::uint8_t b) noexcept {
  if (b >= 0xF8) return std::nullopt;  // real-time: clock, start, stop, active sensing...
  if (inSysEx) {
    if (b == 0xF7) {
      inSysEx = false;
      return std::nullopt;
    }
    if (b < 0x80) return std::nullopt;
    inSysEx = false;  // any other status ends the exclusive data and counts as itself
  }
  if (b < 0x80) {
    if (status == 0) return std::nullopt;
    data[dataCount++] = b;
    const std::uint8_t needed = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
    if (dataCount < needed) return std::nullopt;
    const std::int64_t d0 = data[0];
    const std::int64_t d1 = needed == 2 ? data[1] : 0;
    dataCount = 0;
    return channelEvent(status, d0, d1);
  }
  // A status byte: a partial message before it is discarded.
  dataCount = 0;
  if (b == 0xF0) {
    inSysEx = true;
    status = 0;
  } else if (b >= 0xF1) {
    status = 0;  // system common: its data bytes are ignored
  } else {
    status = b;
  }
  return std::nullopt;
}

}  // namespace ondrel
