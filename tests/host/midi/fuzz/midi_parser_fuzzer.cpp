// Bytes from any MIDI device, cut into packets anywhere: the parser keeps its
// state sane and every event it makes carries operands in MIDI's ranges.

#include <algorithm>
#include <cstdint>
#include <span>

#include "host/midi/midi_parser.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Each kind's operands as the engine expects them.
bool inRange(const ondrel::Ev& ev) {
  using ondrel::EvKind;
  const auto seven = [](std::int64_t v) { return v >= 0 && v <= 127; };
  switch (ev.kind) {
    case EvKind::noteOn: return seven(ev.a) && ev.b >= 1 && ev.b <= 127;
    case EvKind::noteOff: return seven(ev.a) && ev.b == 0;
    case EvKind::cc: return seven(ev.a) && seven(ev.b);
    case EvKind::bend: return ev.a == 0 && ev.b >= 0 && ev.b <= 16383;
    case EvKind::pressure:
    case EvKind::program: return seven(ev.a) && ev.b == 0;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ondrel::MidiParser parser;
  std::size_t at = 0;
  while (at < size) {
    // The first byte of each piece says how many of the following bytes form
    // the next packet, so packets split messages at every possible place.
    const std::size_t len = std::min<std::size_t>(data[at] % 17, size - at - 1);
    const std::span<const std::uint8_t> packet(data + at + 1, len);
    at += 1 + len;
    for (const ondrel::Ev& ev : parser.feed(packet)) {
      require(ev.t == 0);
      require(inRange(ev));
    }
    require(parser.dataCount <= 2);
    require(parser.status == 0 || (parser.status >= 0x80 && parser.status < 0xF0));
  }
  return 0;
}
