#pragma once
// JSON event lists: an array of objects {t, type, a, b} with t in seconds. The
// built-in phrases, the performance log of a take, the scheduler, previews and
// the events route all use this one format.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/json_fwd.h"
#include "engine/events/event.h"

namespace ondrel {

// A list refused as a whole (a time that is not finite or out of range, an
// entry that is not an object); the message names the entry's position.
class EventListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EventList {
  std::vector<Ev> events;  // sorted by time, equal times in list order
  double seconds = 0;      // the largest "t" of the list, at least 0
};

// Times are multiplied by `sr` (48000 for renders, 1000 for the scheduler) and
// truncated toward zero. Unknown types read as "cc"; operands are truncated and
// saturated into their MIDI ranges. Throws EventListError.
EventList toEvents(const Json& list, double sr);
EventList toEvents(const OrderedJson& list, double sr);

// One list entry for an event at `t` seconds (rounded to 0.1 ms); the event's
// own sample time is not used. Keys in the order t, type, a, b.
OrderedJson evToDict(const Ev& ev, double t);

// Reads a file holding an event list. Throws EventListError for an unreadable
// file, malformed JSON or a top level that is not an array of objects.
EventList loadEvents(const std::filesystem::path& path, double sr);

}  // namespace ondrel
