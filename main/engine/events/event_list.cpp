#include "engine/events/event_list.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "common/json_read.h"
#include "common/numbers.h"
#include "common/read_file.h"

namespace ondrel {
namespace {

std::string entryLabel(std::size_t index) { return "sự kiện thứ " + formatInt(static_cast<std::int64_t>(index + 1)); }

// A number operand taken as an integer with its fraction dropped; saturation
// into MIDI ranges happens afterwards.
std::int64_t operandOf(std::uint64_t u) {
  return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
}
std::int64_t operandOf(std::int64_t i) { return i; }
std::int64_t operandOf(double d) { return saturateToInt64(d); }

// One entry's fields as read: a missing field, or one that is not a number
// (not a string for "type"), keeps its default.
struct EntryFields {
  double t = 0;
  EvKind kind = EvKind::cc;
  std::int64_t a = 0;
  std::int64_t b = 0;
};

// Turns entries, in list order, into the sorted list; the same for a parsed
// document and a streamed file.
class EventListBuilder {
 public:
  explicit EventListBuilder(double sr) : sr_(sr) {}

  void reserve(std::size_t n) { out_.events.reserve(n); }

  void add(std::size_t index, const EntryFields& f) {
    if (f.t >= largest_) largest_ = f.t;
    // 2^63 is exact in double; every truncated value below it converts safely.
    const double at = std::trunc(f.t * sr_);
    if (!std::isfinite(f.t) || !std::isfinite(at) || at < -9223372036854775808.0 || at >= 9223372036854775808.0) {
      throw EventListError(entryLabel(index) + ": thời gian \"t\" không dùng được (" + formatShortest(f.t) +
                           " s)");
    }
    out_.events.push_back(withMidiOperands(Ev{static_cast<std::int64_t>(at), f.kind, f.a, f.b}));
  }

  EventList finish() {
    // Equal times keep their list order: a note-on listed before a breath
    // message of the same instant is delivered first.
    std::stable_sort(out_.events.begin(), out_.events.end(), [](const Ev& x, const Ev& y) { return x.t < y.t; });
    out_.seconds = largest_;
    return std::move(out_);
  }

 private:
  double sr_;
  double largest_ = 0;
  EventList out_;
};

template <class J>
std::int64_t operand(const J& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) return operandOf(it->template get<std::uint64_t>());
  if (it->is_number_integer()) return operandOf(it->template get<std::int64_t>());
  return operandOf(it->template get<double>());
}

template <class J>
EventList convert(const J& list, double sr) {
  if (!list.is_array()) throw EventListError("danh sách sự kiện phải là một mảng JSON");
  EventListBuilder builder(sr);
  builder.reserve(list.size());
  std::size_t index = 0;
  for (const auto& entry : list) {
    if (!entry.is_object()) throw EventListError(entryLabel(index) + ": không phải một đối tượng JSON");
    EntryFields f;
    if (auto it = entry.find("t"); it != entry.end() && it->is_number()) f.t = it->template get<double>();
    if (auto it = entry.find("type"); it != entry.end() && it->is_string()) {
      f.kind = evKindFromName(it->template get_ref<const std::string&>()).value_or(EvKind::cc);
    }
    f.a = operand(entry, "a");
    f.b = operand(entry, "b");
    builder.add(index, f);
    ++index;
  }
  return builder.finish();
}

// Reads an event file as it is parsed, without building the document: a
// long capture holds millions of entries. Gives what parsing the document
// and converting it would give, errors included (a key given twice counts
// its last value, as in the document).
class StreamedList final : public nlohmann::json_sax<Json> {
 public:
  explicit StreamedList(double sr) : builder_(sr) {}

  bool null() override { return value(Scalar{}); }
  bool boolean(bool) override { return value(Scalar{}); }
  bool number_integer(number_integer_t v) override { return value(Scalar{true, static_cast<double>(v), operandOf(v)}); }
  bool number_unsigned(number_unsigned_t v) override {
    return value(Scalar{true, static_cast<double>(v), operandOf(v)});
  }
  bool number_float(number_float_t v, const string_t&) override { return value(Scalar{true, v, operandOf(v)}); }
  bool string(string_t& v) override {
    Scalar s;
    s.text = &v;
    return value(s);
  }
  bool binary(binary_t&) override { return value(Scalar{}); }

  bool start_object(std::size_t) override {
    if (depth_ == 1) {
      entry_ = EntryFields{};
      inEntry_ = true;
    } else {
      value(Scalar{});
    }
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 2) {
      field_ = k == "t"      ? Field::t
               : k == "type" ? Field::type
               : k == "a"    ? Field::a
               : k == "b"    ? Field::b
                             : Field::other;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 1 && inEntry_) {
      inEntry_ = false;
      if (!notListOfObjects_ && !firstBadTime_) {
        try {
          builder_.add(index_, entry_);
        } catch (const EventListError& e) {
          firstBadTime_ = e.what();
        }
      }
      ++index_;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ != 0) value(Scalar{});
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    parseError_ = e.what();
    return false;
  }

  const std::optional<std::string>& parseError() const { return parseError_; }
  // After a whole parse: the list, or the error converting the document would give.
  EventList finish(const std::string& path) {
    if (notListOfObjects_) throw EventListError("tệp sự kiện " + path + " phải chứa một mảng các đối tượng");
    if (firstBadTime_) throw EventListError(*firstBadTime_);
    return builder_.finish();
  }

 private:
  enum class Field { t, type, a, b, other };
  struct Scalar {
    bool number = false;
    double asDouble = 0;
    std::int64_t asOperand = 0;
    const string_t* text = nullptr;
  };

  // A value starting at the current depth: the whole document, an entry of
  // the list, a field of an entry, or something nested deeper (ignored).
  bool value(const Scalar& v) {
    if (depth_ <= 1) {
      notListOfObjects_ = true;  // the document itself, or an entry that is no object
      if (depth_ == 1) ++index_;
    } else if (depth_ == 2) {
      switch (field_) {
        case Field::t: entry_.t = v.number ? v.asDouble : 0; break;
        case Field::type:
          entry_.kind = v.text ? evKindFromName(*v.text).value_or(EvKind::cc) : EvKind::cc;
          break;
        case Field::a: entry_.a = v.number ? v.asOperand : 0; break;
        case Field::b: entry_.b = v.number ? v.asOperand : 0; break;
        case Field::other: break;
      }
    }
    return true;
  }

  EventListBuilder builder_;
  int depth_ = 0;
  bool inEntry_ = false;
  bool notListOfObjects_ = false;
  EntryFields entry_;
  Field field_ = Field::other;
  std::size_t index_ = 0;
  std::optional<std::string> firstBadTime_;
  std::optional<std::string> parseError_;
};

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
  StreamedList list(sr);
  if (!Json::sax_parse(text, &list) || list.parseError()) {
    throw EventListError("tệp sự kiện " + path.string() +
                         " không phải JSON hợp lệ: " + list.parseError().value_or(""));
  }
  return list.finish(path.string());
}

}  // namespace ondrel
