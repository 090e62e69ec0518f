/*
 * Reads the monotonic clock as one nanosecond count, and turns endpoint names into ids by hashing,
 * numbering repeats of a name first.
 */
#include "host/midi/midi_system.h"

#include <time.h>

#include <map>

namespace ondrel {

MidiTimeStamp hostTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<MidiTimeStamp>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int32_t midiUniqueId(std::string_view fullName) {
  // FNV-1a: stable across runs and machines, which std::hash is not.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : fullName) {
    h ^= c;
    h *= 16777619u;
  }
  auto id = static_cast<std::int32_t>(h);
  return id == 0 ? 1 : id;
}

std::vector<std::int32_t> midiUniqueIds(const std::vector<std::string>& fullNames) {
  std::vector<std::int32_t> ids;
  ids.reserve(fullNames.size());
  std::map<std::string, int> seen;
  for (const auto& name : fullNames) {
    // Two entries named "A" hash as "A" and "A#2", so the first keeps the id it has when alone.
    int n = ++seen[name];
    ids.push_back(midiUniqueId(n == 1 ? name : name + "#" + std::to_string(n)));
  }
  return ids;
}

}  // namespace ondrel
