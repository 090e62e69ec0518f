/*
 * Turns MIDI packets into capture lines, with forEachCapturePiece cutting a packet into the
 * messages that appendCaptureLine writes.
 */
#include "host/midi/capture_lines.h"

#include <charconv>

#include "common/numbers.h"

namespace ondrel {

void appendCaptureLine(std::string& out, double t, std::span<const std::uint8_t> message) {
  out += "{\"t\":";
  out += formatFixed(t, 5);
  out += ",\"bytes\":[";
  char buf[4];
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (i) out += ',';
    // A byte has at most three digits, so the buffer suffices; to_chars adds no terminator, hence
    // the end pointer.
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(message[i]));
    out.append(buf, res.ptr);
  }
  out += "]}\n";
}

std::size_t appendCaptureLines(std::string& out, double t, std::span<const std::uint8_t> packet) {
  std::size_t n = 0;
  forEachCapturePiece(packet, [&](std::span<const std::uint8_t> piece) {
    appendCaptureLine(out, t, piece);
    ++n;
  });
  return n;
}

}  // namespace ondrel
