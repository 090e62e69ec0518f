#include "engine/events/event_list.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "common/numbers.h"
#include "common/read_file.h"

namespace ondrel {
namespace {

std::string entryLabel(std::size_t index) { return "sự kiện thứ " + formatInt(static_cast<std::int64_t>(index + 1)); }

// An operand: a number taken as an integer with its fraction dropped; anything
// else 0. Saturation into MIDI ranges happens afterwards.
template <class J>
std::int64_t operand(const J& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->template get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->template get<std::int64_t>();
  return saturateToInt64(it->template get<double>());
}

template <class J>
EventList convert(const J& list, double sr) {
  if (!list.is_array()) throw EventListError("danh sách sự kiện phải là một mảng JSON");
  EventList out;
  out.events.reserve(list.size());
  double largest = 0;
  std::size_t index = 0;
  for (const auto& entry : list) {
    if (!entry.is_object()) throw EventListError(entryLabel(index) + ": không phải một đối tượng JSON");
    double t = 0;
    if (auto it = entry.find("t"); it != entry.end() && it->is_number()) t = it->template get<double>();
    if (t >= largest) largest = t;

    EvKind kind = EvKind::cc;
    if (auto it = entry.find("type"); it != entry.end() && it->is_string()) {
      kind = evKindFromName(it->template get_ref<const std::string&>()).value_or(EvKind::cc);
    }

    // 2^63 is exact in double; every truncated value below it converts safely.
    const double at = std::trunc(t * sr);
    if (!std::isfinite(t) || !std::isfinite(at) || at < -9223372036854775808.0 || at >= 9223372036854775808.0) {
      throw EventListError(entryLabel(index) + ": thời gian \"t\" không dùng được (" + formatShortest(t) + " s)");
    }
    out.events.push_back(withMidiOperands(Ev{static_cast<std::int64_t>(at), kind, operand(entry, "a"), operand(entry, "b")}));
    ++index;
  }
  // Equal times keep their list order: a note-on listed before a breath
  // message of the same instant is delivered first.
  std::stable_sort(out.events.begin(), out.events.end(), [](const Ev& x, const Ev& y) { return x.t < y.t; });
  out.seconds = largest;
  return out;
}

}  // namespace

EventList toEvents(const Json& list, double sr) { return convert(list, sr); }
EventList toEvents(const OrderedJson& list, double sr) { return convert(list, sr); }

OrderedJson evToDict(const Ev& ev, double t) {
  OrderedJson o = OrderedJson::object();
  o["t"] = std::round(t * 10000.0) / 10000.0;
  o["type"] = std::string(evKindName(ev.kind));
  o["a"] = ev.a;
  o["b"] = ev.b;
  return o;
}

EventList loadEvents(const std::filesystem::path& path, double sr) {
  std::string text;
  try {
    text = readFileBytes(path, kMaxEventListBytes);
  } catch (const std::system_error& e) {
    throw EventListError("không đọc được tệp sự kiện " + path.string() + ": " + e.code().message());
  }
  Json list;
  try {
    list = Json::parse(text);
  } catch (const Json::exception& e) {
    throw EventListError("tệp sự kiện " + path.string() + " không phải JSON hợp lệ: " + e.what());
  }
  const bool arrayOfObjects =
      list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& e) { return e.is_object(); });
  if (!arrayOfObjects) throw EventListError("tệp sự kiện " + path.string() + " phải chứa một mảng các đối tượng");
  return toEvents(list, sr);
}

}  // namespace ondrel
