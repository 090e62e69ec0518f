/*
 * Loads a sampled instrument from a directory: bank.json describes the notes and their layers,
 * bank.f32 holds the samples. The Bank constructor first reads the strict keys into raw structs,
 * then checks them, and only then builds notes whose layers point straight into data_. Faults it
 * finds in those two files throw BankError. Vibrato and noise are extras: loadVib and
 * NoiseBank::load answer unusable files with an empty result, and the bank loads without them.
 */
#include "engine/bank/bank.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "common/json_read.h"
#include "common/numbers.h"
#include "common/read_file.h"

namespace ondrel {
namespace {

// Being noreturn, it lets callers use a value right after the test that calls it.
[[noreturn]] void fail(const std::string& message) { throw BankError(message); }

// Positions in messages count from 1: index 0 reads "1".
std::string ordinal(std::size_t index) { return formatInt(static_cast<std::int64_t>(index + 1)); }

// The strict keys of bank.json: a missing key or one of the wrong JSON type
// fails the load, naming the key and where it was expected.
class StrictReader {
 public:
  // The text goes in front of the key in each message, such as "nốt thứ 3: "; the reader for
  // top-level keys passes an empty one.
  explicit StrictReader(std::string where) : where_(std::move(where)) {}

  const Json& member(const Json& obj, const char* key) const {
    const Json* m = jsonMember(obj, key);
    if (!m) keyFail(key);
    return *m;
  }
  double number(const Json& obj, const char* key) const {
    const Json& m = member(obj, key);
    if (!m.is_number()) keyFail(key);
    return m.get<double>();
  }
  // An integer, also written as 49.0; a fractional number counts as wrong.
  std::int64_t integer(const Json& obj, const char* key) const {
    auto v = jsonInt(member(obj, key));
    if (!v) keyFail(key);
    return *v;
  }
  // Checks the elements too, so callers can look up members in each without testing its type. An
  // empty array passes; the constructor checks the counts later.
  const Json& objectArray(const Json& obj, const char* key) const {
    const Json& m = member(obj, key);
    if (!m.is_array()) keyFail(key);
    for (const Json& e : m) {
      if (!e.is_object()) keyFail(key);
    }
    return m;
  }

 private:
  [[noreturn]] void keyFail(const char* key) const {
    fail("bank.json: " + where_ + "khóa \"" + key + "\" thiếu hoặc sai kiểu");
  }
  std::string where_;
};

// Values as read from the JSON, still 64 bits wide and unchecked. Offsets and lengths count
// samples in bank.f32, not bytes.
struct RawLayer {
  std::int64_t attackOffset = 0;
  std::int64_t attackLen = 0;
  std::int64_t loopOffset = 0;
  std::int64_t attackXfade = 0;
  std::int64_t loopPosAtXfade = 0;
  double levelDb = 0;
  bool attackOk = true;
  std::vector<std::int64_t> attackCross;
};

struct RawNote {
  std::vector<RawLayer> layers;
  std::int64_t midi = 0;
  std::int64_t loopLen = 0;
};

// One element that is not an integer empties the result: [1, 2.5, 3] gives nothing. A 3.0 is
// refused as well, unlike in StrictReader::integer.
std::vector<std::int64_t> integerArray(const Json* v) {
  std::vector<std::int64_t> out;
  if (!v || !v->is_array()) return out;
  out.reserve(v->size());
  for (const Json& e : *v) {
    auto i = e.is_number_integer() ? jsonInt(e) : std::nullopt;
    if (!i) return {};
    out.push_back(*i);
  }
  return out;
}

// The six offsets, lengths and levels are required. attackOk and attackCross are optional and fall
// back to true and to an empty list without an error.
RawLayer readLayer(const Json& obj, const StrictReader& r) {
  RawLayer l;
  l.attackOffset = r.integer(obj, "attackOffset");
  l.attackLen = r.integer(obj, "attackLen");
  l.loopOffset = r.integer(obj, "loopOffset");
  l.attackXfade = r.integer(obj, "attackXfade");
  l.loopPosAtXfade = r.integer(obj, "loopPosAtXfade");
  l.levelDb = r.number(obj, "levelDb");
  l.attackOk = memberBool(obj, "attackOk").value_or(true);
  l.attackCross = integerArray(jsonMember(obj, "attackCross"));
  return l;
}

// A segment of `len` samples from `offset` inside a buffer of `size`, in a
// form that cannot overflow.
bool inside(std::int64_t offset, std::int64_t len, std::int64_t size) {
  // Comparing len with the room left avoids the sum offset + len. With size 100, offset 90 and len
  // 20 fail because only 10 samples remain, while offset 100 with len 0 passes.
  return offset >= 0 && len >= 0 && offset <= size && len <= size - offset;
}

// Reports an unreadable file, invalid JSON and a top level that is not an object as separate
// errors, so the message tells which one to mend.
Json readBankJson(const std::filesystem::path& file) {
  std::string text;
  try {
    text = readFileBytes(file);
  } catch (const std::system_error& e) {
    fail("không đọc được " + file.string() + ": " + e.code().message());
  }
  JsonFault fault;
  auto j = parseJson(text, &fault);
  if (!j) fail("bank.json không phải JSON hợp lệ: " + fault.detail);
  if (!j->is_object()) fail("bank.json phải là một đối tượng JSON");
  return std::move(*j);
}

// Floats of a JSON array as 32-bit floats; an absent array, one with anything
// but numbers, or a value a float cannot hold counts as empty.
std::vector<float> floatArray(const Json* v) {
  std::vector<float> out;
  if (!v || !v->is_array()) return out;
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (!e.is_number()) return {};
    const double d = e.get<double>();
    // Tested before the cast, since converting a double beyond float's range is undefined
    // behaviour.
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return {};
    out.push_back(static_cast<float>(d));
  }
  return out;
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

// A sample the voice can play: a NaN, an infinity or a value near the float
// limit would poison the voice's filters for good. Recordings stay far
// below 16 (+24 dBFS).
constexpr float kMaxSample = 16.0f;
// Reads n samples without a bounds check, so callers must pass the segment through inside() first.
// A length of 0 passes.
bool playableSamples(const float* x, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    if (!(std::fabs(x[i]) <= kMaxSample)) return false;  // NaN fails too
  }
  return true;
}

// A layer's level: gains from -120 dB (silence) to +40 dB (x100).
constexpr double kMinLevelDb = -120;
constexpr double kMaxLevelDb = 40;

}  // namespace

// Returns nullopt for a file that is missing, malformed or without a single usable trajectory; the
// Bank constructor treats these cases alike.
std::optional<VibSet> loadVib(const std::filesystem::path& file) {
  std::string text;
  try {
    text = readFileBytes(file);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  auto doc = parseJson(text);
  if (!doc || !doc->is_object()) return std::nullopt;

  VibSet set;
  const Json* list = jsonMember(*doc, "trajectories");
  // One element that is not an object discards the whole list, whereas an object with bad contents
  // costs only that trajectory.
  const bool usable = list && list->is_array() &&
                      std::all_of(list->begin(), list->end(), [](const Json& t) { return t.is_object(); });
  if (usable) {
    for (const Json& t : *list) {
      VibTraj traj;
      traj.pitch = floatArray(jsonMember(t, "pitch"));
      traj.amp = floatArray(jsonMember(t, "amp"));
      // Needs at least 51 points and as many amplitudes as pitches: 60 and 60 stay, 60 and 59 go.
      // floatArray returns an empty vector for bad data, so that is dropped here too.
      if (traj.pitch.size() <= 50 || traj.pitch.size() != traj.amp.size()) continue;
      // The default covers a missing rate only; a rate given as 0 reaches the check below and
      // drops the trajectory.
      traj.rate = memberNumber(t, "rate").value_or(5.0);
      // The voice divides by the rate: a rate of 0 would stall its read position on NaN.
      if (!positiveFinite(traj.rate)) continue;
      set.trajectories.push_back(std::move(traj));
    }
  }
  if (set.trajectories.empty()) return std::nullopt;
  set.hop = memberNumber(*doc, "hop_s").value_or(0.005);
  if (!positiveFinite(set.hop)) return std::nullopt;
  return set;
}

// Returns null if either file cannot be read or no clip survives the checks. A single bad clip is
// skipped and the others stay.
std::shared_ptr<const NoiseBank> NoiseBank::load(const std::filesystem::path& dir) {
  std::optional<Json> doc;
  FloatBuffer samples;
  try {
    doc = parseJson(readFileBytes(dir / "noises.json"));
    if (!doc || !doc->is_object()) return nullptr;
    samples = readFloatFile(dir / "noises.f32", kMaxNoiseSampleBytes);
  } catch (const std::system_error&) {
    return nullptr;
  }
  if (samples.empty()) return nullptr;  // fewer than 4 bytes

  std::shared_ptr<NoiseBank> bank(new NoiseBank());
  bank->sampleRate_ = memberNumber(*doc, "sampleRate").value_or(48000.0);
  if (!positiveFinite(bank->sampleRate_)) return nullptr;

  const auto count = static_cast<std::int64_t>(samples.size());
  if (const Json* clips = jsonMember(*doc, "clips"); clips && clips->is_array()) {
    for (const Json& c : *clips) {
      NoiseClip clip;
      // The defaults of -1 and 0 are invalid on purpose, so a clip lacking either key fails the
      // range check below.
      clip.start = memberInt(c, "start").value_or(-1);
      clip.len = memberInt(c, "len").value_or(0);
      const std::int64_t kind = memberInt(c, "kind").value_or(-1);
      // Must come before playableSamples, which reads the range unchecked. Clips shorter than 9
      // samples are dropped.
      if (clip.start < 0 || clip.len < 9 || !inside(clip.start, clip.len, count)) continue;
      if (!playableSamples(samples.data() + clip.start, clip.len)) continue;
      // Compared at 64 bits, before the narrowing to int, because the value becomes an index into
      // byKind_.
      if (kind < key || kind > inhale) continue;
      clip.kind = static_cast<int>(kind);
      // byKind_ holds positions in clips_. The size before the push is the position this clip will
      // get, so the first one kept is 0; the two pushes must stay in this order.
      bank->byKind_[static_cast<std::size_t>(clip.kind)].push_back(static_cast<int>(bank->clips_.size()));
      bank->clips_.push_back(clip);
    }
  }
  if (bank->clips_.empty()) return nullptr;
  // Clips store offsets rather than pointers, so moving the buffer now leaves them valid.
  bank->data_ = std::move(samples);
  return bank;
}

Bank::Bank(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& vibratoPath,
           const Voicing& voicing)
    : voicing_(voicing) {
  const Json doc = readBankJson(dir / "bank.json");
  try {
    // Loaded before any note is built, because the layers will point into this buffer.
    data_ = readFloatFile(dir / "bank.f32", kMaxBankSampleBytes);
  } catch (const std::system_error& e) {
    fail("không đọc được " + (dir / "bank.f32").string() + ": " + e.code().message());
  }

  // Every key first, in file-format order; the invariants afterwards.
  const StrictReader top("");
  const double sampleRate = top.number(doc, "sampleRate");
  const std::int64_t lowMidi = top.integer(doc, "lowMidi");
  const std::int64_t highMidi = top.integer(doc, "highMidi");
  const Json& notes = top.objectArray(doc, "notes");

  std::vector<RawNote> raw;
  raw.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Json& n = notes[i];
    RawNote note;
    // Each reader carries its position, so an error in the second layer of the first note starts
    // with "nốt thứ 1, lớp 2: ".
    const StrictReader noteReader("nốt thứ " + ordinal(i) + ": ");
    for (const Json& l : noteReader.objectArray(n, "layers")) {
      // The number of layers read so far is also the index of the one being read.
      const StrictReader layerReader("nốt thứ " + ordinal(i) + ", lớp " + ordinal(note.layers.size()) + ": ");
      note.layers.push_back(readLayer(l, layerReader));
    }
    note.midi = noteReader.integer(n, "midi");
    note.loopLen = noteReader.integer(n, "loopLen");
    raw.push_back(std::move(note));
  }

  // The voice turns these into playback rates: they must be real rates and
  // real MIDI notes, or a rate becomes infinite.
  if (!positiveFinite(sampleRate)) fail("bank.json: \"sampleRate\" phải là một số dương");
  // Checked before the subtraction below, which therefore works on small numbers only.
  if (lowMidi < 0 || lowMidi > 127 || highMidi < 0 || highMidi > 127) {
    fail("bank.json: \"lowMidi\" và \"highMidi\" phải là nốt MIDI từ 0 đến 127");
  }
  if (highMidi < lowMidi) fail("bank.json: \"highMidi\" nhỏ hơn \"lowMidi\"");
  // Both ends count: 60 to 72 needs 13 notes.
  const auto expected = static_cast<std::size_t>(highMidi - lowMidi + 1);
  if (raw.size() != expected) {
    fail("bank.json: cần " + formatInt(static_cast<std::int64_t>(expected)) + " nốt từ \"lowMidi\" đến \"highMidi\", có " +
         formatInt(static_cast<std::int64_t>(raw.size())));
  }

  const auto size = static_cast<std::int64_t>(data_.size());
  notes_.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const RawNote& rn = raw[i];
    const std::int64_t midi = lowMidi + static_cast<std::int64_t>(i);
    const std::string where = "bank.json: nốt thứ " + ordinal(i) + " (MIDI " + formatInt(midi) + "): ";
    // Notes must follow each other without gaps or repeats, so notes_[i] is MIDI note lowMidi + i.
    // With lowMidi 49, index 2 must be 51.
    if (rn.midi != midi) fail(where + "\"midi\" là " + formatInt(rn.midi) + ", cần " + formatInt(midi));
    // The loop below indexes layers 0 to 2 and relies on this count.
    if (rn.layers.size() != 3) fail(where + "cần đúng 3 lớp, có " + formatInt(static_cast<std::int64_t>(rn.layers.size())));
    // One loopLen serves the three layers of a note, so each layer's loop is checked against it.
    if (rn.loopLen < 1) fail(where + "\"loopLen\" phải từ 1 trở lên");

    BankNote note;
    note.midi = static_cast<int>(midi);
    note.loopLen = rn.loopLen;
    for (std::size_t j = 0; j < 3; ++j) {
      const RawLayer& rl = rn.layers[j];
      // Both bounds checks come before the sample scan and the pointers below, which would
      // otherwise reach outside data_.
      if (!inside(rl.attackOffset, rl.attackLen, size)) fail(where + "lớp " + ordinal(j) + ": đoạn attack nằm ngoài bank.f32");
      if (!inside(rl.loopOffset, rn.loopLen, size)) fail(where + "lớp " + ordinal(j) + ": đoạn loop nằm ngoài bank.f32");
      // Written as a negated range, so a NaN would be refused too.
      if (!(rl.levelDb >= kMinLevelDb && rl.levelDb <= kMaxLevelDb)) {
        fail(where + "lớp " + ordinal(j) + ": \"levelDb\" phải từ -120 đến 40");
      }
      if (!playableSamples(data_.data() + rl.attackOffset, rl.attackLen) ||
          !playableSamples(data_.data() + rl.loopOffset, rn.loopLen)) {
        fail(where + "lớp " + ordinal(j) + ": bank.f32 có mẫu không hợp lệ (NaN, vô cực hoặc lớn hơn 16)");
      }
      Layer& layer = note.layers[j];
      // Raw pointers into data_, not copies: the buffer must not be resized or replaced while the
      // notes are in use.
      layer.attack = data_.data() + rl.attackOffset;
      layer.attackLen = rl.attackLen;
      layer.loop = data_.data() + rl.loopOffset;
      layer.xfade = rl.attackXfade;
      layer.loopPosAtXfade = rl.loopPosAtXfade;
      layer.levelDb = rl.levelDb;
      layer.attackOk = rl.attackOk;
      layer.attackCross = rl.attackCross;
    }
    notes_.push_back(std::move(note));
  }
  sampleRate_ = sampleRate;
  lowMidi_ = static_cast<int>(lowMidi);
  highMidi_ = static_cast<int>(highMidi);

  // Vibrato: the default set, then every vibrato_<name>.json with the same hop.
  if (auto set = loadVib(vibratoPath ? *vibratoPath : dir / "vibrato.json")) {
    // Set before the directory scan, which compares the other sets with it. vibratoPath replaces
    // only the default file; the scan still covers dir.
    vibHop_ = set->hop;
    vibSets_[kDefaultVibSet] = std::move(set->trajectories);
  } else {
    // The same hop loadVib assumes when a file gives none, so named sets can load without a
    // default one.
    vibHop_ = 0.005;
  }
  std::error_code ec;
  // The error_code forms do not throw on a directory error; the scan just ends with the sets found
  // so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // 13 is the prefix's 8 characters plus the suffix's 5. "vibrato_soft.json" has 17, so the
    // substr below takes 4 from position 8: "soft". Plain "vibrato.json" lacks the underscore and
    // is passed over.
    if (name.size() < 13 || !name.starts_with("vibrato_") || !name.ends_with(".json")) continue;
    auto set = loadVib(it->path());
    // One vibHop_ applies to all sets, so a file with a hop of 0.01 is left out when the default
    // has 0.005. The tolerance absorbs rounding.
    if (set && std::fabs(set->hop - vibHop_) < 1e-9) vibSets_[name.substr(8, name.size() - 13)] = std::move(set->trajectories);
  }
  if (auto it = vibSets_.find(kDefaultVibSet); it != vibSets_.end()) vibrato_ = it->second;

  // May be null, in which case the bank has no noise clips.
  noise_ = NoiseBank::load(dir);
}

// Hands out the bank as shared and const; a BankError from the constructor passes through to the
// caller.
std::shared_ptr<const Bank> loadBank(const std::filesystem::path& dir,
                                     const std::optional<std::filesystem::path>& vibratoPath, const Voicing& voicing) {
  return std::make_shared<const Bank>(dir, vibratoPath, voicing);
}

}  // namespace ondrel
