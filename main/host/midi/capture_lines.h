#pragma once
// The lines of a raw MIDI capture file (.midi.jsonl): one line per message,
//   {"t":<seconds, five decimals>,"bytes":[<decimal bytes>]}\n
// with the packet's time for every message of that packet. Takes and share
// packages read and write the same lines.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ondrel {

// Splits a packet into the messages written one per line: from a byte of F0
// or above the rest of the packet stays together (system messages, exclusive
// data and real-time bytes); C0-DF take 2 bytes; anything else, data bytes
// under running status included, takes 3; never beyond the packet's end.
// Calls piece(span) for each, in order.
template <class F>
void forEachCapturePiece(std::span<const std::uint8_t> packet, F&& piece) {
  std::size_t i = 0;
  while (i < packet.size()) {
    const std::uint8_t m = packet[i];
    std::size_t len = m >= 0xF0 ? packet.size() - i : (m >= 0xC0 && m <= 0xDF ? 2 : 3);
    if (len > packet.size() - i) len = packet.size() - i;
    piece(packet.subspan(i, len));
    i += len;
  }
}

// Appends one line for the message; `t` is in seconds from the capture start.
void appendCaptureLine(std::string& out, double t, std::span<const std::uint8_t> message);

// Appends the lines of a whole packet and returns how many were written.
std::size_t appendCaptureLines(std::string& out, double t, std::span<const std::uint8_t> packet);

}  // namespace ondrel
