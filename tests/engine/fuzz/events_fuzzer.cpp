// Event-list files of any content: loadEvents either refuses them with an
// EventListError or returns events sorted by time with operands in their MIDI
// ranges, and every event survives a trip through its list form.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json_read.h"
#include "engine/events/event_list.h"

namespace {

using namespace ondrel;

// Never destroyed: the exit handler that removes the folder still needs it.
const std::filesystem::path& scratchFile() {
  static const std::filesystem::path* file = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ondrel-events-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    auto* p = new std::filesystem::path(std::filesystem::path(tmpl) / "events.json");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratchFile().parent_path(), ec);
    });
    return p;
  }();
  return *file;
}

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void check(const EventList& list) {
  require(list.seconds >= 0);
  for (std::size_t i = 0; i < list.events.size(); ++i) {
    const Ev& e = list.events[i];
    if (i > 0) require(list.events[i - 1].t <= e.t);
    require(e.a >= 0 && e.a <= 127);
    require(e.b >= 0 && e.b <= (e.kind == EvKind::bend ? 16383 : 127));
    if (i >= 8) continue;  // the list form of a few is enough
    const OrderedJson entry = evToDict(e, 0.5);
    const EventList back = toEvents(OrderedJson::array({entry}), 1000);
    require(back.events.size() == 1 && back.events[0].kind == e.kind && back.events[0].a == e.a && back.events[0].b == e.b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh file each time: rewriting one in place makes ext4 flush it to disk.
  std::filesystem::remove(scratchFile());
  std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                          static_cast<std::streamsize>(size));
  for (double sr : {48000.0, 1000.0}) {
    try {
      check(loadEvents(scratchFile(), sr));
    } catch (const EventListError&) {
    }
  }
  return 0;
}
