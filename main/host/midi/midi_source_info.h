#pragma once
// One MIDI source as the program lists it.

#include <cstdint>
#include <string>

#include "common/json_fwd.h"
#include "host/midi/midi_system.h"

namespace ondrel {

struct MidiSourceInfo {
  std::int32_t id = 0;         // the source's unique id; 0 when it has none
  std::string name = "?";      // display name
  std::string type = "other";  // "usb", "bluetooth", "network", "virtual" or "other"
  bool offline = false;
  MidiEndpoint endpoint = 0;   // used to connect and to find the device's destinations

  // {"id", "name", "type", "offline"}: the endpoint stays private.
  OrderedJson json() const;

  friend bool operator==(const MidiSourceInfo&, const MidiSourceInfo&) = default;
};

}  // namespace ondrel
