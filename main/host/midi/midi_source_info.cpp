/*
 * Copies a source's listable fields into a JSON object, leaving the endpoint out.
 */
#include "host/midi/midi_source_info.h"
#include "common/json_read.h"

namespace ondrel {

OrderedJson MidiSourceInfo::json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["type"] = type;
  j["offline"] = offline;
  return j;
}

}  // namespace ondrel
