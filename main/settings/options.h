#pragma once
// Option schema (the text-valued settings), the parameter presets a choice
// sets, the function-key action tables, the device keys that belong to the
// player's set-up rather than to a sound, and the tone-key helper.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_fwd.h"
#include "settings/key_index.h"
#include "settings/params.h"

namespace ondrel {

class Config;

struct Choice {
  std::string_view value;
  std::string_view label;
};

struct OptionDef {
  std::string_view key;
  std::string_view label;
  std::string_view group;  // one of the G titles
  std::string_view level;  // "simple" or "advanced"
  std::string_view def;
  std::span<const Choice> choices;
  bool open = false;       // also takes ids outside `choices` (Config::openChoiceOK)
  DeviceKey device = DeviceKey::no;
  PushedTo pushed = PushedTo::none;

  // Position of `value` among the choices, or -1.
  constexpr int choiceIndex(std::string_view value) const noexcept {
    for (std::size_t i = 0; i < choices.size(); ++i)
      if (choices[i].value == value) return static_cast<int>(i);
    return -1;
  }
};

// The function actions; a value's position in this list is its action code.
inline constexpr std::array<Choice, 10> FN_CHOICES = {{
    {"none", "Không dùng"},
    {"growl", "Gào (growl)"},
    {"sharp", "Thăng ♯ nửa cung"},
    {"flat", "Giáng ♭ nửa cung"},
    {"octUp", "Lên một quãng tám"},
    {"octDown", "Xuống một quãng tám"},
    {"vibrato", "Rung sâu"},
    {"fall", "Rơi nốt (fall)"},
    {"nextProfile", "Bản sax kế tiếp"},
    {"prevProfile", "Bản sax trước"},
}};

namespace option_choices {
inline constexpr Choice reverb[] = {
    {"smallRoom", "Phòng nhỏ"},
    {"mediumRoom", "Phòng vừa"},
    {"largeRoom", "Phòng lớn"},
    {"mediumHall", "Hội trường vừa"},
    {"largeHall", "Hội trường lớn"},
    {"plate", "Plate"},
    {"cathedral", "Nhà thờ"},
};

inline constexpr Choice noteDisplay[] = {
    {"concert", "Concert (C)"},
    {"eb", "Sax alto (Eb)"},
};

inline constexpr Choice toneKey[] = {
    {"C", "C · Đô"},
    {"Db", "D♭ · Rê giáng"},
    {"D", "D · Rê"},
    {"Eb", "E♭ · Mi giáng"},
    {"E", "E · Mi"},
    {"F", "F · Fa"},
    {"Gb", "F♯ · Fa thăng"},
    {"G", "G · Son"},
    {"Ab", "A♭ · La giáng"},
    {"A", "A · La"},
    {"Bb", "B♭ · Si giáng"},
    {"B", "B · Si"},
};

inline constexpr Choice vibStyle[] = {
    {"iowa", "Cổ điển · đều, nhanh vừa"},
    {"zkv_alto", "Zidu · rộng, chìm xuống dưới nốt"},
    {"zkv", "Tenor · chậm, rộng"},
    {"zkv_qh", "Chậm ~4 Hz, dịu, phập phồng theo nhịp rung"},
    {"zkv_rmgt", "~4,2 Hz, chìm dưới nốt, ít phập phồng"},
};

inline constexpr Choice noises[] = {
    {"off", "Tắt"},
    {"subtle", "Nhẹ"},
    {"natural", "Tự nhiên"},
    {"close", "Mic gần · rõ phím"},
};

inline constexpr Choice fnProgram[] = {
    {"none", "Không dùng"},
    {"profiles", "Đổi bản sax kế tiếp / trước"},
};

inline constexpr Choice breathFeel[] = {
    {"L2", "L2 · Rất nhẹ"},
    {"L1", "L1 · Nhẹ"},
    {"M", "M · Vừa"},
    {"H1", "H1 · Nặng"},
    {"H2", "H2 · Rất nặng"},
};

inline constexpr Choice articulation[] = {
    {"crisp", "Gọn · tách rõ như Lumaro"},
    {"natural", "Tự nhiên"},
    {"smooth", "Mượt · liền"},
};
}  // namespace option_choices

// The option keys in schema order; OptionId and OPTION_KEYS are made from it.
#define ONDREL_OPTION_KEYS(X) \
  X(reverb) X(noteDisplay) X(toneKey) X(vibStyle) X(noises) X(fnKey1) X(fnKey2) X(fnKey3) \
  X(fnProgram) X(fnElev) X(fnRoll) X(fnOverblow) X(fnCustom) X(breathFeel) X(articulation)

enum class OptionId : int {
#define ONDREL_OPTION_ENUM(k) k,
  ONDREL_OPTION_KEYS(ONDREL_OPTION_ENUM)
#undef ONDREL_OPTION_ENUM
};

inline constexpr int kOptionCount = 15;

inline constexpr std::array<std::string_view, kOptionCount> OPTION_KEYS = {
#define ONDREL_OPTION_NAME(k) #k,
    ONDREL_OPTION_KEYS(ONDREL_OPTION_NAME)
#undef ONDREL_OPTION_NAME
};

// clang-format off
inline constexpr std::array<OptionDef, kOptionCount> OPTION_DEFS = {{
    {"reverb", "Kiểu phòng", G::room, "simple", "largeHall", option_choices::reverb, false, DeviceKey::no, PushedTo::room},
    {"noteDisplay", "Hiển thị nốt", G::view, "simple", "concert", option_choices::noteDisplay, false, DeviceKey::synced},
    {"toneKey", "Tone (bấm thế Đô ra tone)", G::key, "simple", "C", option_choices::toneKey, false, DeviceKey::synced},
    {"vibStyle", "Kiểu rung", G::vib, "simple", "iowa", option_choices::vibStyle, true},
    {"noises", "Tiếng phím & hơi thở", G::noise, "simple", "natural", option_choices::noises, false},
    {"fnKey1", "Phím ⿵ (CC80)", G::fn, "simple", "growl", FN_CHOICES, false, DeviceKey::synced},
    {"fnKey2", "Phím ⿶ (CC81)", G::fn, "simple", "fall", FN_CHOICES, false, DeviceKey::synced},
    {"fnKey3", "Bấm cả ⿵ + ⿶ (CC82)", G::fn, "simple", "none", FN_CHOICES, false, DeviceKey::synced},
    {"fnProgram", "Phím FN + [+]/[−]", G::fn, "simple", "profiles", option_choices::fnProgram, false, DeviceKey::synced},
    {"fnElev", "Nâng đầu sáo (CC110)", G::fn, "advanced", "none", FN_CHOICES, false, DeviceKey::synced},
    {"fnRoll", "Nghiêng sáo (CC111)", G::fn, "advanced", "none", FN_CHOICES, false, DeviceKey::synced},
    {"fnOverblow", "Thổi quá hơi (aftertouch)", G::fn, "advanced", "none", FN_CHOICES, false, DeviceKey::synced},
    {"fnCustom", "CC tự chọn", G::fn, "advanced", "none", FN_CHOICES, false, DeviceKey::synced},
    {"breathFeel", "Đường cong hơi", G::breath, "simple", "M", option_choices::breathFeel, false, DeviceKey::synced},
    {"articulation", "Kiểu tách nốt", G::fx, "simple", "crisp", option_choices::articulation, false},
}};
// clang-format on

namespace detail {
constexpr bool optionTableMatchesKeys() {
  for (std::size_t i = 0; i < OPTION_DEFS.size(); ++i)
    if (OPTION_DEFS[i].key != OPTION_KEYS[i]) return false;
  return true;
}
inline constexpr auto OPTION_INDEX = sortedKeyIndex(OPTION_KEYS);
}  // namespace detail

static_assert(static_cast<int>(OptionId::articulation) + 1 == kOptionCount, "one OptionId per row");
static_assert(detail::optionTableMatchesKeys(), "OPTION_DEFS rows must follow OptionId order");
static_assert(detail::keysUnique(detail::OPTION_INDEX), "option keys must be unique");

constexpr std::size_t indexOf(OptionId id) noexcept { return static_cast<std::size_t>(id); }

constexpr const OptionDef& optionDefOf(OptionId id) noexcept { return OPTION_DEFS[indexOf(id)]; }

constexpr std::string_view optionKey(OptionId id) noexcept { return OPTION_KEYS[indexOf(id)]; }

// The option named `key`, or nothing when it is not an option.
constexpr std::optional<OptionId> optionId(std::string_view key) noexcept {
  int pos = detail::findKey(detail::OPTION_INDEX, key);
  if (pos < 0) return std::nullopt;
  return static_cast<OptionId>(pos);
}

// ---- Presets: the parameter values a choice sets ----

struct PresetValue {
  ParamId param;
  double value;
};

struct OptionPreset {
  std::string_view option;
  std::string_view choice;
  std::span<const PresetValue> values;
};

namespace preset_values {
using P = ParamId;
// clang-format off
inline constexpr PresetValue toneC[]  = {{P::transpose, 0}};
inline constexpr PresetValue toneDb[] = {{P::transpose, 1}};
inline constexpr PresetValue toneD[]  = {{P::transpose, 2}};
inline constexpr PresetValue toneEb[] = {{P::transpose, 3}};
inline constexpr PresetValue toneE[]  = {{P::transpose, 4}};
inline constexpr PresetValue toneF[]  = {{P::transpose, 5}};
inline constexpr PresetValue toneGb[] = {{P::transpose, 6}};
inline constexpr PresetValue toneG[]  = {{P::transpose, -5}};
inline constexpr PresetValue toneAb[] = {{P::transpose, -4}};
inline constexpr PresetValue toneA[]  = {{P::transpose, -3}};
inline constexpr PresetValue toneBb[] = {{P::transpose, -2}};
inline constexpr PresetValue toneB[]  = {{P::transpose, -1}};

inline constexpr PresetValue feelL2[] = {{P::breathGamma, 0.6}, {P::speakThreshold, 0.05}};
inline constexpr PresetValue feelL1[] = {{P::breathGamma, 0.8}, {P::speakThreshold, 0.07}};
inline constexpr PresetValue feelM[]  = {{P::breathGamma, 1.0}, {P::speakThreshold, 0.1}};
inline constexpr PresetValue feelH1[] = {{P::breathGamma, 1.3}, {P::speakThreshold, 0.13}};
inline constexpr PresetValue feelH2[] = {{P::breathGamma, 1.7}, {P::speakThreshold, 0.16}};

inline constexpr PresetValue noisesOff[]     = {{P::keyNoiseDb, -90}, {P::inhaleDb, -90}, {P::airDb, -90}};
inline constexpr PresetValue noisesSubtle[]  = {{P::keyNoiseDb, -36}, {P::inhaleDb, -44}, {P::airDb, -50}};
inline constexpr PresetValue noisesNatural[] = {{P::keyNoiseDb, -29}, {P::inhaleDb, -38}, {P::airDb, -44}};
inline constexpr PresetValue noisesClose[]   = {{P::keyNoiseDb, -15}, {P::inhaleDb, -33}, {P::airDb, -38}};

inline constexpr PresetValue artCrisp[] = {
    {P::releaseMs, 18}, {P::breathFallMs, 5}, {P::legatoXfadeMs, 16}, {P::legatoGlideAmt, 0.15},
    {P::legatoGlideMs, 12}, {P::legatoDipDb, 1.5}, {P::legatoGraceMs, 20}, {P::attackSkipDb, -12},
    {P::endTaperMs, 200}};
inline constexpr PresetValue artNatural[] = {
    {P::releaseMs, 30}, {P::breathFallMs, 8}, {P::legatoXfadeMs, 25}, {P::legatoGlideAmt, 0.25},
    {P::legatoGlideMs, 16}, {P::legatoDipDb, 2.3}, {P::legatoGraceMs, 25}, {P::attackSkipDb, -15},
    {P::endTaperMs, 260}};
inline constexpr PresetValue artSmooth[] = {
    {P::releaseMs, 60}, {P::breathFallMs, 12}, {P::legatoXfadeMs, 40}, {P::legatoGlideAmt, 0.35},
    {P::legatoGlideMs, 24}, {P::legatoDipDb, 1.0}, {P::legatoGraceMs, 35}, {P::attackSkipDb, -18},
    {P::endTaperMs, 380}};
// clang-format on
}  // namespace preset_values

inline constexpr std::array<OptionPreset, 24> OPTION_PRESETS = {{
    {"toneKey", "C", preset_values::toneC},
    {"toneKey", "Db", preset_values::toneDb},
    {"toneKey", "D", preset_values::toneD},
    {"toneKey", "Eb", preset_values::toneEb},
    {"toneKey", "E", preset_values::toneE},
    {"toneKey", "F", preset_values::toneF},
    {"toneKey", "Gb", preset_values::toneGb},
    {"toneKey", "G", preset_values::toneG},
    {"toneKey", "Ab", preset_values::toneAb},
    {"toneKey", "A", preset_values::toneA},
    {"toneKey", "Bb", preset_values::toneBb},
    {"toneKey", "B", preset_values::toneB},
    {"breathFeel", "L2", preset_values::feelL2},
    {"breathFeel", "L1", preset_values::feelL1},
    {"breathFeel", "M", preset_values::feelM},
    {"breathFeel", "H1", preset_values::feelH1},
    {"breathFeel", "H2", preset_values::feelH2},
    {"noises", "off", preset_values::noisesOff},
    {"noises", "subtle", preset_values::noisesSubtle},
    {"noises", "natural", preset_values::noisesNatural},
    {"noises", "close", preset_values::noisesClose},
    {"articulation", "crisp", preset_values::artCrisp},
    {"articulation", "natural", preset_values::artNatural},
    {"articulation", "smooth", preset_values::artSmooth},
}};

// The preset row of `option` and `choice`; nothing for an option without
// presets or a choice without a row (such as an open vibrato id).
constexpr const OptionPreset* findPreset(std::string_view option, std::string_view choice) noexcept {
  for (const OptionPreset& p : OPTION_PRESETS)
    if (p.option == option && p.choice == choice) return &p;
  return nullptr;
}

// ---- Function keys ----

// Action code of each function value: its position in FN_CHOICES. A function
// option's OptionDef::choices is FN_CHOICES, so its choice index is its code.
struct FnCodeTable {
  constexpr std::optional<int> find(std::string_view value) const noexcept {
    for (std::size_t i = 0; i < FN_CHOICES.size(); ++i)
      if (FN_CHOICES[i].value == value) return static_cast<int>(i);
    return std::nullopt;
  }
  constexpr std::size_t size() const noexcept { return FN_CHOICES.size(); }
};
inline constexpr FnCodeTable FN_CODES{};

// The action codes by name, for code that acts on them.
namespace fn_action {
inline constexpr int none = *FN_CODES.find("none");
inline constexpr int growl = *FN_CODES.find("growl");
inline constexpr int sharp = *FN_CODES.find("sharp");
inline constexpr int flat = *FN_CODES.find("flat");
inline constexpr int octaveUp = *FN_CODES.find("octUp");
inline constexpr int octaveDown = *FN_CODES.find("octDown");
inline constexpr int vibrato = *FN_CODES.find("vibrato");
inline constexpr int fall = *FN_CODES.find("fall");
inline constexpr int nextStyle = *FN_CODES.find("nextProfile");
inline constexpr int previousStyle = *FN_CODES.find("prevProfile");
}  // namespace fn_action

// The function-assignment options in slot order: the three keys, elevation,
// roll (the voice's kFnInputControllers), channel pressure, the fnCustomCC
// controller.
inline constexpr std::array<std::string_view, 7> FN_INPUT_KEYS = {
    "fnKey1", "fnKey2", "fnKey3", "fnElev", "fnRoll", "fnOverblow", "fnCustom"};
inline constexpr std::array<OptionId, 7> FN_INPUT_IDS = {
    OptionId::fnKey1, OptionId::fnKey2, OptionId::fnKey3, OptionId::fnElev,
    OptionId::fnRoll, OptionId::fnOverblow, OptionId::fnCustom};

namespace detail {
constexpr bool fnInputsAgree() {
  for (std::size_t i = 0; i < FN_INPUT_KEYS.size(); ++i)
    if (optionKey(FN_INPUT_IDS[i]) != FN_INPUT_KEYS[i]) return false;
  return true;
}
constexpr bool optionKeysAreNotParameters() {
  for (std::string_view k : OPTION_KEYS)
    if (paramId(k)) return false;
  return true;
}
}  // namespace detail
static_assert(detail::fnInputsAgree(), "FN_INPUT_IDS must follow FN_INPUT_KEYS");
static_assert(detail::optionKeysAreNotParameters(), "an option key may not name a parameter");

// ---- Device keys ----

// A fixed set of keys with set-like reads.
struct KeySet {
  std::span<const std::string_view> keys;

  constexpr bool contains(std::string_view key) const noexcept {
    for (std::string_view k : keys)
      if (k == key) return true;
    return false;
  }
  constexpr std::size_t size() const noexcept { return keys.size(); }
  constexpr auto begin() const noexcept { return keys.begin(); }
  constexpr auto end() const noexcept { return keys.end(); }
};

namespace detail {
// The keys of the parameter and option rows whose `device` column passes
// `pick`, parameters first, in schema order.
template <class Pick>
constexpr std::size_t countDeviceKeys(Pick pick) {
  std::size_t n = 0;
  for (const ParamDef& d : PARAM_DEFS) n += pick(d.device) ? 1 : 0;
  for (const OptionDef& d : OPTION_DEFS) n += pick(d.device) ? 1 : 0;
  return n;
}
template <std::size_t N, class Pick>
constexpr std::array<std::string_view, N> deviceKeyList(Pick pick) {
  std::array<std::string_view, N> out{};
  std::size_t i = 0;
  for (const ParamDef& d : PARAM_DEFS)
    if (pick(d.device)) out[i++] = d.key;
  for (const OptionDef& d : OPTION_DEFS)
    if (pick(d.device)) out[i++] = d.key;
  return out;
}
inline constexpr auto isDevice = [](DeviceKey k) { return k != DeviceKey::no; };
inline constexpr auto isLocalDevice = [](DeviceKey k) { return k == DeviceKey::local; };
inline constexpr auto DEVICE_KEY_LIST = deviceKeyList<countDeviceKeys(isDevice)>(isDevice);
inline constexpr auto LOCAL_DEVICE_KEY_LIST = deviceKeyList<countDeviceKeys(isLocalDevice)>(isLocalDevice);
}  // namespace detail

// Keys of the player's instrument and set-up (the rows whose `device` column
// is set): never part of a style, kept when styles change, left out of sound
// snapshots and resets.
inline constexpr KeySet DEVICE_KEYS{detail::DEVICE_KEY_LIST};
// The device keys that stay on this computer: the account never syncs them.
inline constexpr KeySet LOCAL_DEVICE_KEYS{detail::LOCAL_DEVICE_KEY_LIST};
static_assert(DEVICE_KEYS.size() == 35 && LOCAL_DEVICE_KEYS.size() == 4);

// Where the output graph takes the setting `key` (PushedTo::none for the
// settings the voice pulls, and for unknown keys).
constexpr PushedTo pushedTo(std::string_view key) noexcept {
  if (const auto id = paramId(key)) return paramDef(*id).pushed;
  if (const auto id = optionId(key)) return optionDefOf(*id).pushed;
  return PushedTo::none;
}

// ---- Tone key ----

inline constexpr std::array<std::string_view, 12> TONE_KEYS = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                               "Gb", "G",  "Ab", "A",  "Bb", "B"};

// Keeps the tone key and the transposition consistent: changing the key keeps
// the octave and the extra semitones the player chose on top of it.
struct ToneState {
  std::string key = "C";
  int transpose = 0;

  ToneState() = default;
  ToneState(std::string key, int transpose) : key(std::move(key)), transpose(transpose) {}
  explicit ToneState(const Config& cfg);

  int base() const noexcept;    // the transposition the key's preset sets
  int octave() const noexcept;  // whole octaves above the key, halves away from zero
  int extra() const noexcept;   // semitones on top of the key and its octaves

  ToneState withKey(std::string_view newKey) const;
  // Nothing when the result would leave -24 ... 24.
  std::optional<ToneState> shifted(int octaves) const;
  // {"toneKey": key, "transpose": transpose} to apply to a store.
  Json values() const;

  bool operator==(const ToneState&) const = default;
};

}  // namespace ondrel
