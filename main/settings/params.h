/*
 * Expands one macro list of keys into an enum and an array of key texts, and pairs both with a
 * hand-written table of rows. Static assertions compare table and list, so an id, a key text and a
 * row at the same position describe the same setting. A text key enters through paramId, which
 * searches a sorted copy of the keys and returns an id; indexOf then turns that id into the
 * subscript for the row, the key text or the live value. All of it is constant data, so it needs
 * no lock and no set-up call. A new setting needs its key, its row and the count changed together.
 */
#pragma once
// The parameter schema: every numeric setting of the instrument with its key,
// Vietnamese label, group, level, kind, default, range, step, unit and help.
// A parameter's position in PARAM_DEFS is also the index of its value in the
// live store, and the engine reads values by ParamId so that no text key is
// ever built on the render thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "settings/key_index.h"

namespace ondrel {

// The kind does not change how a value is held: each one is a double in the row and in the store.
// It tells Config::set which values to round to whole numbers, and the bool_ rows run from 0 to 1
// in steps of 1. The trailing underscores are there because int and bool are reserved words.
enum class PKind { number, int_, bool_ };

// "number", "int" or "bool": the kind as the user interface knows it.
constexpr std::string_view rawValue(PKind kind) noexcept {
  // There is no default label, so a compiler that checks switches over enums can point out a kind
  // added without a text.
  switch (kind) {
    case PKind::number: return "number";
    case PKind::int_: return "int";
    case PKind::bool_: return "bool";
  }
  // Reached only by a value cast from outside the enumerators; without this return, running off
  // the end of the function would be undefined behaviour.
  return "number";
}

// Exactly the three raw texts, case-sensitive; nothing for any other text.
constexpr std::optional<PKind> pkindFromRaw(std::string_view raw) noexcept {
  // The texts must stay equal to those in rawValue, so that a kind turned into text and back is
  // unchanged. A new kind needs a branch here as well, and since this is a chain of comparisons
  // the compiler will not notice a missing one.
  if (raw == "number") return PKind::number;
  if (raw == "int") return PKind::int_;
  if (raw == "bool") return PKind::bool_;
  // Unlike rawValue there is no fallback to number here: the caller can tell an unknown text, such
  // as "Int" or an empty one, from a real "number".
  return std::nullopt;
}

// Whether a setting belongs to the player's instrument and set-up rather than
// to a sound: device keys are never part of a style and keep their values
// when styles change. The account syncs them, all but the local ones.
enum class DeviceKey : unsigned char { no, synced, local };

// The settings the voice does not pull: the output graph takes them when
// AudioHost::applyLive is handed their keys, each into its own stage.
enum class PushedTo : unsigned char { none, room, echo, monitorVolume, bufferFrames };

// Rows fill this aggregate by position, so the order of the members is part of the table's format.
// Four doubles stand side by side, and swapping two of them in a row still compiles: volumeDb's 0,
// -30, 12, 0.5 means default 0, minimum -30, maximum 12, step 0.5. Members with defaults stand
// last so that a row can stop early; a new member belongs at the end for the same reason. The text
// views point at string literals, which live as long as the program.
struct ParamDef {
  // Must be spelled exactly as in the key list and stand at the same position; the assertions
  // below stop the build otherwise. It may not equal an option key either, which options.h checks,
  // because one batch can carry both sorts of key.
  std::string_view key;
  std::string_view label;
  std::string_view group;  // one of the G titles
  std::string_view level;  // "simple" or "advanced"
  PKind kind = PKind::number;
  // The value a new store starts from, and the one Config::resetSound returns to for rows that are
  // not device keys. It should lie within min and max: the assertions below compare keys only and
  // do not look at numbers.
  double def = 0;
  // Both ends of the range are allowed values, and writes are clamped to them, so a transpose of
  // 30 is stored as 24. Some controller rows start at -1 because that value means off or automatic
  // there, and raising their minimum to 0 would take that choice away.
  double min = 0;
  // The range of transpose is repeated as kTransposeLimit in options.cpp, which bounds key and
  // octave changes; widen one and the other has to follow.
  double max = 0;
  // For example, bufferFrames has a step of 32, yet a written 100 lies in its range and is already
  // whole, so it is stored as 100 and not as 96.
  double step = 0;         // what the user interface offers; values are not snapped to it
  // The value is held in this unit, and a reader has to convert it: reverbWet holds 8 for 8 %, not
  // 0.08, and vibDelay holds 0.18 seconds while vibAttackMs holds 90 milliseconds. Changing a unit
  // therefore means changing the default, the range, the step and the code that reads the value.
  // Empty for plain ratios and switches.
  std::string_view unit;
  // May be empty, but a row that sets a later column still has to write it. fnFallMs has "" here
  // so that DeviceKey::synced lands in the device column.
  std::string_view help;
  // A row that leaves this out is part of a sound. options.h collects its device key lists from
  // this column and asserts their sizes, 35 in all and 4 local, so marking or unmarking a row here
  // also means correcting those numbers.
  DeviceKey device = DeviceKey::no;
  // Read through pushedTo in options.h. Because columns go by position, a sound row that sets this
  // has to spell out DeviceKey::no first, as reverbWet does. Several rows may name one stage:
  // echoMix, echoTimeMs, echoFeedback and echoToneHz all go to echo.
  PushedTo pushed = PushedTo::none;
};

// Group titles the parameter and option rows are shown under.
namespace G {
// Rows name these constants instead of repeating the text, so rewording a title here moves all its
// rows together. Two rows belong to the same group when their texts are equal, so no two titles
// should share one text.
inline constexpr std::string_view tone = "Âm sắc";
inline constexpr std::string_view breath = "Hơi thổi";
inline constexpr std::string_view vib = "Rung";
inline constexpr std::string_view fx = "Hiệu ứng";
inline constexpr std::string_view room = "Phòng & đầu ra";
inline constexpr std::string_view midi = "MIDI";
// No parameter row uses this title; it is here for the noteDisplay option, since options take
// their groups from the same list.
inline constexpr std::string_view view = "Hiển thị";
inline constexpr std::string_view adv = "Nâng cao";
inline constexpr std::string_view sensors = "Cảm biến sáo";
inline constexpr std::string_view key = "Tone & cao độ";
// Holds the noises option and the levels its presets write, among them keyNoiseDb, inhaleDb and
// airDb. The similarly named noiseDb is listed under tone instead.
inline constexpr std::string_view noise = "Tiếng phím & hơi thở";
inline constexpr std::string_view fn = "Phím chức năng sáo";
}  // namespace G

// Engine level of this build: content releases that need a higher one are not installed.
inline constexpr int ENGINE_API = 1;

// The parameter keys in schema order. ParamId and PARAM_KEYS are both made from
// this one list, and PARAM_DEFS is checked against PARAM_KEYS below.
#define ONDREL_PARAM_KEYS(X) \
  X(volumeDb) X(monitorVolume) X(edge) X(reverbWet) X(echoMix) X(biteVibDepthCents) X(vibRate) \
  X(autoVibrato) X(vibDepthCents) X(endTaperMs) X(growl) X(breathGamma) X(transpose) X(tuneA4) \
  X(biteDeadZone) X(biteCurve) X(noteSettleMs) X(legatoGraceMs) X(legatoGlideMs) X(legatoGlideAmt) \
  X(speakThreshold) X(velAccent) X(overblowGrowl) X(octaveFold) X(portaMaxMs) X(levelSmooth) \
  X(eq800) X(eqMid) X(eqMidFreq) X(eq4k5) X(eqAir) X(masterGainDb) X(excite) X(exciteDrive) \
  X(raspAmt) X(noiseDb) X(bodyShift) X(dynAtFullBreath) X(dynGamma) X(breathThreshold) \
  X(breathRiseMs) X(breathFallMs) X(lowBreathFadeDb) X(lowBreathRange) X(attackSkipDb) \
  X(attackFadeMs) X(ffAttackDyn) X(attackBite) X(attackBiteMs) X(vibDelay) X(vibRamp) \
  X(vibRateFollow) X(vibAttackMs) X(vibReleaseMs) X(vibBreathFollow) X(endTaperMinNote) \
  X(endPitchDropCents) X(vibAmpCoupling) X(vibHumanize) X(vibRateJitter) X(vibAmpDb) X(driftCents) \
  X(breathPitchCents) X(bendRange) X(legatoXfadeMs) X(legatoDipDb) X(releaseMs) X(autoScoopCents) \
  X(autoScoopMs) X(growlThreshold) X(growlRate) X(growlVoiceHz) X(keyNoiseDb) X(inhaleDb) X(airDb) \
  X(inhaleProb) X(inhaleOnSignal) X(fnGrowlAmt) X(fnVibCents) X(fnFallCents) X(fnFallMs) \
  X(fnThreshold) X(fnCustomCC) X(echoTimeMs) X(echoFeedback) X(echoToneHz) X(compRatio) \
  X(compThresholdDb) X(compAttackMs) X(compReleaseMs) X(compMakeupDb) X(outTrimDb) X(bufferFrames) \
  X(refLevelDb) X(breathCC) X(biteCC) X(legatoCC) X(flushSeconds) X(localOff)

// Enumerators count up from 0 in list order: volumeDb is 0, transpose is 12 and localOff is 98. A
// key inserted in the middle renumbers everything after it, so a numeric id holds only within one
// build, and anything kept longer should use the key text. Each key becomes an enumerator name, so
// it has to be a valid C++ identifier and cannot be a reserved word.
enum class ParamId : int {
// Turns each key into one enumerator followed by a comma; the comma left after the last one is
// allowed in an enum. The helper is undefined right after use so that it does not reach files
// including this header.
#define ONDREL_PARAM_ENUM(k) k,
  ONDREL_PARAM_KEYS(ONDREL_PARAM_ENUM)
#undef ONDREL_PARAM_ENUM
};

// Sizes the key array, the row table and the store's array of values. Too many initialisers for it
// are a compile error, but too few would leave empty entries at the end without a word, and those
// are what the assertions below catch.
inline constexpr int kParamCount = 99;

// The # operator turns the same list entries into string literals, so an enumerator and its key
// text cannot drift apart in spelling or order.
inline constexpr std::array<std::string_view, kParamCount> PARAM_KEYS = {
#define ONDREL_PARAM_NAME(k) #k,
    ONDREL_PARAM_KEYS(ONDREL_PARAM_NAME)
#undef ONDREL_PARAM_NAME
};

// clang-format off
inline constexpr std::array<ParamDef, kParamCount> PARAM_DEFS = {{
    {"volumeDb", "Âm lượng", G::room, "simple", PKind::number, 0, -30, 12, 0.5, "dB",
     "To nhỏ tiếng sax mà không đổi màu tiếng (có ảnh hưởng bản ghi âm)", DeviceKey::synced},
    {"monitorVolume", "Loa nghe", G::room, "simple", PKind::number, 1, 0, 1, 0.01, "",
     "Âm lượng ra loa/tai nghe. Không ảnh hưởng bản ghi âm", DeviceKey::local, PushedTo::monitorVolume},
    {"edge", "Độ sáng", G::tone, "simple", PKind::number, 1, 0, 1.5, 0.01, "",
     "0 = cổ điển tối, tròn · 1 = jazz/pop sáng, có lực"},
    {"reverbWet", "Vang phòng", G::room, "simple", PKind::number, 8, 0, 60, 1, "%",
     "Lượng tiếng vang của phòng trộn vào tiếng sax. 0 = khô, không vang", DeviceKey::no, PushedTo::room},
    {"echoMix", "Tiếng vọng (echo)", G::room, "simple", PKind::number, 0, 0, 60, 1, "%",
     "Tiếng vọng lặp lại sau nốt, như hiệu ứng trong sáo Lumaro. 0 = tắt", DeviceKey::no, PushedTo::echo},
    {"biteVibDepthCents", "Độ sâu rung khi cắn", G::vib, "simple", PKind::number, 70, 0, 150, 1, "cent",
     "Rung (đỉnh–đỉnh) khi cắn hết lực. Sáo Lumaro gửi lực cắn qua CC1"},
    {"vibRate", "Tốc độ rung", G::vib, "simple", PKind::number, 4.8, 2.5, 8, 0.1, "Hz",
     "Số lần rung mỗi giây, dùng cho cả rung khi cắn và tự rung"},
    {"autoVibrato", "Tự rung", G::vib, "simple", PKind::bool_, 0, 0, 1, 1, "",
     "Tự rung trên nốt dài. Tắt khi bạn rung bằng cắn ngậm"},
    {"vibDepthCents", "Độ sâu tự rung", G::vib, "simple", PKind::number, 34, 0, 100, 1, "cent",
     "Độ rộng (đỉnh–đỉnh) của tự rung trên nốt dài"},
    {"endTaperMs", "Kết nốt mềm", G::vib, "simple", PKind::number, 240, 0, 800, 10, "ms",
     "Nốt dài khi ngừng hơi sẽ nhỏ dần trong khoảng này, rung hẹp dần và cao độ về giữa thay vì cắt ngang. 0 = tắt ngay theo hơi"},
    {"growl", "Gằn (growl)", G::fx, "simple", PKind::number, 0, 0, 1, 0.01, "",
     "Tiếng gằn khi thổi gần hết hơi. 0 = tắt"},
    {"breathGamma", "Độ nặng hơi", G::breath, "simple", PKind::number, 1, 0.4, 2.5, 0.05, "",
     "Dưới 1: thổi nhẹ đã to · trên 1: phải thổi mạnh mới to", DeviceKey::synced},
    {"transpose", "Dịch giọng", G::key, "simple", PKind::int_, 0, -24, 24, 1, "bán cung",
     "Số bán cung dịch toàn bộ (ô Tone đặt sẵn; ±12 = lên/xuống quãng tám). Nếu đã transpose trên sáo thì để 0", DeviceKey::synced},
    {"tuneA4", "Cao độ chuẩn A4", G::key, "simple", PKind::number, 440, 415, 466, 0.5, "Hz",
     "Khớp với nhạc nền: 440 là chuẩn; bài thu lệch thì chỉnh 438–445 Hz. Máy lên dây hiện theo chuẩn này", DeviceKey::synced},
    {"biteDeadZone", "Vùng chết khi cắn", G::sensors, "advanced", PKind::number, 20, 0, 60, 1, "/127",
     "Lực cắn dưới mức này (chỉ ngậm) không tạo rung", DeviceKey::synced},
    {"biteCurve", "Đường cong cắn", G::sensors, "advanced", PKind::number, 1.3, 0.5, 3, 0.05, "",
     "Trên 1: phải cắn mạnh hơn mới rung sâu · dưới 1: cắn nhẹ đã rung sâu", DeviceKey::synced},
    {"noteSettleMs", "Chống nốt lạc khi đổi ngón", G::sensors, "advanced", PKind::number, 6, 0, 40, 1, "ms",
     "Ngón nhấc/đặt không cùng lúc làm sáo gửi một nốt thoáng qua vài ms (đo trên Lumaro: Si→La→Si, La chỉ 5–29 ms). Khi luyến, nốt ngắn hơn mức này bị bỏ qua thay vì kêu lạc. 0 = tắt", DeviceKey::synced},
    {"legatoGraceMs", "Đệm luyến", G::sensors, "advanced", PKind::number, 20, 0, 80, 1, "ms",
     "Nốt cũ tắt trước nốt mới mà hơi vẫn đều thì vẫn luyến, không đánh lại"},
    {"legatoGlideMs", "Trượt nối nốt", G::sensors, "advanced", PKind::number, 12, 0, 80, 1, "ms",
     "Thời gian trượt cao độ ngắn khi luyến sang nốt mới"},
    {"legatoGlideAmt", "Độ trượt nối nốt", G::sensors, "advanced", PKind::number, 0.15, 0, 1, 0.05, "",
     "Phần quãng được trượt khi luyến (0 = nhảy thẳng)"},
    {"speakThreshold", "Ngưỡng bật tiếng", G::breath, "advanced", PKind::number, 0.1, 0, 0.4, 0.01, "",
     "Hơi dưới mức này sax chưa kêu: tạo lực cản như sax thật, hết cảm giác 'hở'", DeviceKey::synced},
    {"velAccent", "Nhấn theo lực lưỡi", G::sensors, "advanced", PKind::number, 0.5, 0, 1, 0.05, "",
     "Velocity (lực đánh lưỡi, MIDI Mode) → độ nhấn khi vào nốt"},
    {"overblowGrowl", "Gào khi thổi quá hơi", G::sensors, "advanced", PKind::number, 0, 0, 1, 0.05, "",
     "Mặc định tắt. >0: aftertouch (thổi quá hơi) → tiếng gào. Sáo báo quá hơi rất sớm khi thổi mạnh"},
    {"octaveFold", "Đưa nốt ngoài tầm về quãng sax", G::sensors, "advanced", PKind::bool_, 1, 0, 1, 1, "",
     "Nốt cao/thấp hơn tầm alto sax được chuyển quãng tám thay vì kéo méo bản thu"},
    {"portaMaxMs", "Portamento tối đa", G::sensors, "advanced", PKind::number, 300, 0, 1000, 10, "ms",
     "Tấm portamento (CC65 + CC5) → thời gian trượt giữa nốt"},
    {"levelSmooth", "Làm đều âm lượng giữa các nốt", G::tone, "advanced", PKind::number, 0.75, 0, 1, 0.05, "",
     "Bản thu gốc có nốt to nhỏ không đều (tới 7 dB); 1 = đều hẳn"},
    {"eq800", "Thân tiếng ~800 Hz", G::tone, "advanced", PKind::number, 1, -12, 12, 0.5, "dB",
     "Thân tiếng quanh 800 Hz: tăng cho dày, ấm · giảm cho gọn"},
    {"eqMid", "Giọng (formant giữa)", G::tone, "advanced", PKind::number, 11, -6, 18, 0.5, "dB",
     "Độ mạnh của formant giữa, vùng tạo nên giọng riêng của sax"},
    {"eqMidFreq", "Tần số giọng", G::tone, "advanced", PKind::number, 1700, 1000, 3000, 10, "Hz",
     "Tần số giữa của formant giọng: thấp = giọng tối hơn, cao = giọng sáng hơn"},
    {"eq4k5", "Buzz ~4.5 kHz", G::tone, "advanced", PKind::number, 20, 0, 24, 0.5, "dB",
     "Tiếng rè (buzz) quanh 4,5 kHz của dăm và thân kèn"},
    {"eqAir", "Air 8 kHz+", G::tone, "advanced", PKind::number, 12, -6, 18, 0.5, "dB",
     "Độ thoáng, tiếng gió trên 8 kHz"},
    {"masterGainDb", "Độ đẩy tiếng", G::tone, "advanced", PKind::number, 0, -30, 12, 0.5, "dB",
     "Đẩy tiếng mạnh hơn vào phần gằn và rè dăm: tiếng dày, rè và to hơn. Muốn to nhỏ mà giữ nguyên tiếng thì dùng Âm lượng"},
    {"excite", "Rè dăm (exciter)", G::tone, "advanced", PKind::number, 1.15, 0, 3, 0.05, "",
     "Lượng hài âm cao của dăm (exciter): càng lớn tiếng càng sáng, rè"},
    {"exciteDrive", "Độ gắt exciter", G::tone, "advanced", PKind::number, 22, 2, 40, 1, "",
     "Độ bão hoà của exciter: càng cao tiếng rè càng gắt"},
    {"raspAmt", "Độ réo khi thổi mạnh", G::tone, "advanced", PKind::number, 0.4, 0, 1.5, 0.05, "",
     "Từ mf lên ff, hơi qua dăm thành xoáy theo từng nhịp dăm mở: tiếng rè réo của sax jazz/pop thật. 0 = tắt"},
    {"noiseDb", "Tiếng gió", G::tone, "advanced", PKind::number, -58, -90, -30, 1, "dB",
     "Mức tiếng gió của hơi thổi trộn vào tiếng sax"},
    {"bodyShift", "Cỡ thân kèn", G::tone, "simple", PKind::int_, 0, -7, 7, 1, "bán cung",
     "0 = alto. +5 ≈ thân tenor: giọng trầm, dày, ấm hơn (phát bản thu của nốt cao hơn rồi hạ xuống). Số dương = kèn to hơn, số âm = kèn nhỏ hơn"},
    {"dynAtFullBreath", "Âm sắc khi thổi hết hơi", G::tone, "advanced", PKind::number, 2, 1, 2, 0.05, "",
     "1 = tối đa mf · 2 = tối đa ff"},
    {"dynGamma", "Đường cong âm sắc", G::tone, "advanced", PKind::number, 0.85, 0.3, 2, 0.05, "",
     "Tốc độ đổi màu tiếng từ pp lên ff theo hơi thổi"},
    {"breathThreshold", "Ngưỡng hơi", G::breath, "advanced", PKind::number, 0.02, 0, 0.2, 0.005, "",
     "Hơi dưới mức này được coi là im lặng", DeviceKey::synced},
    {"breathRiseMs", "Làm mượt hơi (lên)", G::breath, "advanced", PKind::number, 6, 1, 40, 0.5, "ms",
     "Sáo gửi hơi ~50–200 lần/giây; làm mượt để không nghe bậc", DeviceKey::synced},
    {"breathFallMs", "Làm mượt hơi (xuống)", G::breath, "advanced", PKind::number, 5, 1, 60, 0.5, "ms",
     "Làm mượt khi hơi giảm; số nhỏ để đánh lưỡi cắt tiếng gọn"},
    {"lowBreathFadeDb", "Giảm khi thổi rất nhẹ", G::breath, "advanced", PKind::number, 14, 0, 40, 1, "dB",
     "Giảm thêm âm lượng khi thổi rất nhẹ, mở rộng tầm nhỏ xuống dưới pp"},
    {"lowBreathRange", "Vùng thổi nhẹ", G::breath, "advanced", PKind::number, 0.35, 0.05, 0.8, 0.01, "",
     "Vùng hơi nhẹ được giảm thêm âm lượng theo mục Giảm khi thổi rất nhẹ"},
    {"attackSkipDb", "Bỏ phần nở đầu nốt", G::breath, "advanced", PKind::number, -12, -30, -3, 3, "dB",
     "Càng gần 0, tiếng vào càng gọn"},
    {"attackFadeMs", "Độ mềm khi vào nốt", G::breath, "advanced", PKind::number, 4, 1, 60, 1, "ms",
     "Thời gian tiếng mở ra khi vào nốt sau khi nghỉ hoặc đánh lưỡi. 4 = gọn, sắc · 12–25 = mềm như Zarkovin (nốt gắt nhất của anh cũng 10–15 ms), không còn tiếng tách"},
    {"ffAttackDyn", "Ngưỡng tiếng lưỡi ff", G::breath, "advanced", PKind::number, 1.4, 0, 2, 0.05, "",
     "Hơi lúc vào nốt mạnh hơn mức này thì dùng tiếng lưỡi ff"},
    {"attackBite", "Độ bật sáng đầu nốt", G::breath, "advanced", PKind::number, 0, 0, 2, 0.05, "",
     "Đầu nốt đánh lưỡi sáng hơn thân nốt (tiếng lưỡi, dăm bật): sax jazz thật sáng hơn 0,2–1,7 octave trong 60 ms đầu"},
    {"attackBiteMs", "Thời gian bật sáng", G::breath, "advanced", PKind::number, 40, 10, 150, 5, "ms",
     ""},
    {"vibDelay", "Trễ trước khi rung", G::vib, "advanced", PKind::number, 0.18, 0, 1.5, 0.01, "s",
     ""},
    {"vibRamp", "Thời gian rung sâu dần", G::vib, "advanced", PKind::number, 0.45, 0.05, 2, 0.05, "s",
     ""},
    {"vibRateFollow", "Bám tốc độ rung đã đặt", G::vib, "advanced", PKind::number, 0.45, 0, 1, 0.05, "",
     "Rung phát lại từ bản thu thật: 0 = giữ nhịp tự nhiên của người thổi, 1 = theo đúng Tốc độ rung"},
    {"vibAttackMs", "Rung vào dần", G::vib, "advanced", PKind::number, 90, 10, 600, 5, "ms",
     "Thời gian rung rộng dần khi bắt đầu cắn"},
    {"vibReleaseMs", "Rung tắt dần", G::vib, "advanced", PKind::number, 280, 20, 1500, 10, "ms",
     "Thời gian rung hẹp dần khi nhả cắn"},
    {"vibBreathFollow", "Rung theo hơi", G::vib, "advanced", PKind::number, 0.6, 0, 1, 0.05, "",
     "Thổi nhỏ dần thì rung hẹp dần theo (1 = tỉ lệ hẳn với hơi so với lúc nốt to nhất)"},
    {"endTaperMinNote", "Kết mềm cho nốt dài hơn", G::vib, "advanced", PKind::number, 0.4, 0, 3, 0.05, "s",
     "Nốt ngắn hơn mức này (đánh lưỡi nhanh) vẫn tắt gọn"},
    {"endPitchDropCents", "Hạ cao độ khi kết nốt", G::vib, "advanced", PKind::number, 6, 0, 40, 1, "cent",
     "Cao độ hạ xuống một chút ở cuối nốt khi hơi yếu dần"},
    {"vibAmpCoupling", "Âm lượng nhấp nhô theo rung", G::vib, "advanced", PKind::number, 0.6, 0, 2, 0.05, "",
     "Âm lượng lên xuống theo từng nhịp rung, lấy từ rung thật"},
    {"vibHumanize", "Rung tự nhiên (không đều)", G::vib, "advanced", PKind::number, 0.6, 0, 1, 0.05, "",
     "Tốc độ và độ sâu rung đổi nhẹ giữa các nhịp như người thổi thật. 0 = đều tuyệt đối"},
    {"vibRateJitter", "Độ không đều của rung (dự phòng)", G::vib, "advanced", PKind::number, 0.06, 0, 0.3, 0.01, "",
     "Chỉ dùng khi không có dữ liệu rung thật"},
    {"vibAmpDb", "Rung âm lượng (dự phòng)", G::vib, "advanced", PKind::number, 0.45, 0, 3, 0.05, "dB",
     ""},
    {"driftCents", "Trôi cao độ tự nhiên", G::vib, "advanced", PKind::number, 2.5, 0, 10, 0.1, "cent",
     ""},
    {"breathPitchCents", "Cao độ theo hơi", G::vib, "advanced", PKind::number, 5, -20, 20, 0.5, "cent",
     "Thổi mạnh hơn thì cao độ nhích lên (số âm = hạ xuống)"},
    {"bendRange", "Dải pitch bend của sáo", G::midi, "advanced", PKind::int_, 24, 1, 48, 1, "bán cung",
     "Lumaro PRO gửi pitch bend (tấm bend, cắn E-Vorn) với dải ±24", DeviceKey::synced},
    {"legatoXfadeMs", "Thời gian luyến", G::fx, "advanced", PKind::number, 16, 5, 150, 1, "ms",
     "Thời gian chuyển tiếng khi luyến: ngắn = gọn, dài = mượt"},
    {"legatoDipDb", "Hụt khi luyến", G::fx, "advanced", PKind::number, 1.5, 0, 12, 0.1, "dB",
     ""},
    {"releaseMs", "Nhả nốt", G::fx, "advanced", PKind::number, 18, 5, 400, 1, "ms",
     "Thời gian tắt tiếng khi nhả nốt: ngắn = dứt gọn như chặn lưỡi"},
    {"autoScoopCents", "Vuốt lên đầu nốt", G::fx, "advanced", PKind::number, 0, 0, 150, 1, "cent",
     "Tự vuốt cao độ từ dưới lên khi vào mỗi nốt. 0 = tắt"},
    {"autoScoopMs", "Thời gian vuốt", G::fx, "advanced", PKind::number, 110, 20, 400, 5, "ms",
     ""},
    {"growlThreshold", "Ngưỡng gằn", G::fx, "advanced", PKind::number, 0.92, 0.5, 1, 0.01, "",
     "Hơi thổi vượt mức này thì bắt đầu gằn"},
    {"growlRate", "Độ sần của gào", G::fx, "advanced", PKind::number, 28, 10, 60, 1, "Hz",
     "Tốc độ dao động không đều làm tiếng gào sần lên"},
    {"growlVoiceHz", "Giọng ngân khi gào", G::fx, "advanced", PKind::number, 130, 50, 300, 1, "Hz",
     "Cao độ của giọng ngân trong cổ họng khi gào"},
    {"keyNoiseDb", "Tiếng phím", G::noise, "advanced", PKind::number, -29, -90, -10, 1, "dB",
     "Tiếng đệm phím đóng/mở khi đổi nốt và khi nhấc ngón cuối câu, so với tiếng sax. −90 = tắt"},
    {"inhaleDb", "Tiếng hít hơi", G::noise, "advanced", PKind::number, -38, -90, -15, 1, "dB",
     "Tiếng hít vào giữa các câu nhạc, so với tiếng sax. −90 = tắt"},
    {"airDb", "Tiếng gió đầu nốt", G::noise, "advanced", PKind::number, -44, -90, -15, 1, "dB",
     "Gió lùa qua dăm trước khi kịp kêu (thổi nhẹ vào nốt) và lúc nhả hơi. −90 = tắt"},
    {"inhaleProb", "Tần suất tiếng hít", G::noise, "advanced", PKind::number, 0.35, 0, 1, 0.05, "",
     "Xác suất có tiếng hít sau một câu nhạc dài"},
    {"inhaleOnSignal", "Hít khi sáo báo hít vào", G::noise, "advanced", PKind::bool_, 1, 0, 1, 1, "",
     "Lumaro gửi CC123 khi bạn hít qua đầu ngậm: phát tiếng hít thật đúng lúc đó"},
    {"fnGrowlAmt", "Mức gào khi bấm phím", G::fn, "advanced", PKind::number, 0.75, 0, 1, 0.05, "",
     "Phím gán 'Gào' bật tiếng gào mức này (cảm biến nâng/nghiêng thì theo độ nâng)", DeviceKey::synced},
    {"fnVibCents", "Rung thêm khi bấm phím", G::fn, "advanced", PKind::number, 55, 0, 150, 1, "cent",
     "Phím gán 'Rung sâu' rung thêm độ sâu này", DeviceKey::synced},
    {"fnFallCents", "Độ rơi nốt", G::fn, "advanced", PKind::number, 300, 50, 1200, 10, "cent",
     "Phím gán 'Rơi nốt' làm cao độ rơi xuống chừng này", DeviceKey::synced},
    {"fnFallMs", "Thời gian rơi", G::fn, "advanced", PKind::number, 300, 60, 1500, 10, "ms",
     "", DeviceKey::synced},
    {"fnThreshold", "Ngưỡng bật cảm biến", G::fn, "advanced", PKind::number, 64, 1, 126, 1, "/127",
     "Nâng/nghiêng sáo vượt mức này thì coi như bấm phím", DeviceKey::synced},
    {"fnCustomCC", "Số CC tự chọn", G::fn, "advanced", PKind::int_, -1, -1, 127, 1, "",
     "CC của một phím khác trên sáo (−1 = không dùng). Dùng nút 'Học phím' để tự nhận", DeviceKey::synced},
    {"echoTimeMs", "Khoảng cách tiếng vọng", G::room, "advanced", PKind::number, 340, 60, 1500, 10, "ms",
     "Khoảng thời gian giữa nốt và tiếng vọng của nó", DeviceKey::no, PushedTo::echo},
    {"echoFeedback", "Độ lặp tiếng vọng", G::room, "advanced", PKind::number, 30, 0, 85, 1, "%",
     "Tiếng vọng lặp lại nhiều hay ít lần", DeviceKey::no, PushedTo::echo},
    {"echoToneHz", "Độ tối tiếng vọng", G::room, "advanced", PKind::number, 4500, 800, 15000, 100, "Hz",
     "Tiếng vọng mất dần âm cao như trong phòng thật: số nhỏ = tiếng vọng tối hơn", DeviceKey::no, PushedTo::echo},
    {"compRatio", "Nén tiếng (compressor)", G::room, "advanced", PKind::number, 1, 1, 8, 0.1, ":1",
     "1 = tắt. 3–4 = kiểu bản thu album: nốt nhỏ rõ hơn, nốt to không vọt, tiếng dày và đều, đuôi ngân nổi hơn"},
    {"compThresholdDb", "Ngưỡng nén", G::room, "advanced", PKind::number, -18, -48, 0, 0.5, "dBFS",
     "Tiếng sax to hơn mức này thì bắt đầu bị nén (đo ở đầu ra của style, chưa tính Âm lượng)"},
    {"compAttackMs", "Nén vào", G::room, "advanced", PKind::number, 8, 0, 60, 0.5, "ms",
     "0 = nén ngay từ mẫu đầu (đầu nốt không vọt lên thành tiếng tách khi nén sâu) · dài = để đầu nốt bật rồi mới nén"},
    {"compReleaseMs", "Nén nhả", G::room, "advanced", PKind::number, 150, 20, 1000, 10, "ms",
     "Thời gian bộ nén nhả ra sau khi tiếng nhỏ lại"},
    {"compMakeupDb", "Bù sau nén", G::room, "advanced", PKind::number, 0, 0, 24, 0.5, "dB",
     "Bù lại âm lượng đã mất khi nén"},
    {"outTrimDb", "Mức ra tổng", G::room, "advanced", PKind::number, -10, -30, 6, 0.5, "dB",
     "Mức ra tổng, chừa khoảng trống để tiếng không bị vỡ"},
    {"bufferFrames", "Bộ đệm âm thanh", G::room, "advanced", PKind::int_, 128, 32, 1024, 32, "mẫu",
     "Bộ đệm của thiết bị âm thanh: nhỏ = ít trễ hơn · lớn = ít bị vấp, rè hơn", DeviceKey::local, PushedTo::bufferFrames},
    {"refLevelDb", "Mức tham chiếu", G::adv, "advanced", PKind::number, -16.1, -40, 0, 0.1, "dB",
     "Mức của lớp ff được coi là 0 dB"},
    {"breathCC", "CC hơi thổi", G::midi, "advanced", PKind::int_, -1, -1, 128, 1, "",
     "-1 = tự nhận (CC2 ở chế độ thường, CC11 ở MIDI Mode, CC74) · 128 = aftertouch", DeviceKey::synced},
    {"biteCC", "CC cắn ngậm", G::midi, "advanced", PKind::int_, 1, -1, 127, 1, "",
     "Lumaro (Bite Control = Vibrato) gửi CC1. -1 = tắt", DeviceKey::synced},
    {"legatoCC", "CC legato", G::midi, "advanced", PKind::int_, -1, -1, 127, 1, "",
     "-1 = tắt. Lumaro ở chế độ thường gửi CC68 suốt câu nhạc, nếu dùng sẽ làm đánh lưỡi thành luyến", DeviceKey::synced},
    {"flushSeconds", "Bỏ tín hiệu cũ khi kết nối", G::midi, "advanced", PKind::number, 1.5, 0, 5, 0.1, "s",
     "Sáo dồn tín hiệu cũ lúc vừa kết nối", DeviceKey::local},
    {"localOff", "Gửi Local Off cho sáo", G::midi, "advanced", PKind::bool_, 0, 0, 1, 1, "",
     "Lumaro PRO không nhận lệnh này: để tắt tiếng sáo, chuyển sáo sang MIDI Mode", DeviceKey::local},
}};
// clang-format on

namespace detail {
// Walks both arrays together and stops at the first difference. If the rows of edge and reverbWet
// were swapped, position 2 would hold "reverbWet" against the key "edge" and the build would stop;
// without this check, a write to edge would be clamped to 0 ... 60 instead of 0 ... 1.5. Only keys
// are compared, so a wrong label or range in the right row passes.
constexpr bool paramTableMatchesKeys() {
  for (std::size_t i = 0; i < PARAM_DEFS.size(); ++i)
    if (PARAM_DEFS[i].key != PARAM_KEYS[i]) return false;
  return true;
}
// Each entry carries its key and its position in the schema, because sorting loses the latter:
// airDb sorts to the front but still carries 74. With 99 keys the binary search in findKey needs
// about seven comparisons. The order is by character code, so lookups are case-sensitive.
inline constexpr auto PARAM_INDEX = sortedKeyIndex(PARAM_KEYS);
}  // namespace detail

// Names the last key on purpose. When a key is appended after localOff, this line has to name the
// new one, otherwise 98 + 1 no longer matches the raised count.
static_assert(static_cast<int>(ParamId::localOff) + 1 == kParamCount, "one ParamId per row");
static_assert(detail::paramTableMatchesKeys(), "PARAM_DEFS rows must follow ParamId order");
// Compares neighbours only, which is enough because equal keys end up side by side after sorting.
// With a duplicate, findKey would return one of the two positions and the other could not be
// reached by text.
static_assert(detail::keysUnique(detail::PARAM_INDEX), "parameter keys must be unique");

// options.h overloads this for OptionId. Both enums are scoped, so the compiler picks the overload
// by type and neither id turns into a number by accident. There is no range check: the id must be
// a real enumerator, and a negative one would become a huge subscript.
constexpr std::size_t indexOf(ParamId id) noexcept { return static_cast<std::size_t>(id); }

// Returns a reference into the constant table, so the caller may keep it for the life of the
// program. The id must come from the enum or from paramId.
constexpr const ParamDef& paramDef(ParamId id) noexcept { return PARAM_DEFS[indexOf(id)]; }

// The reverse of paramId: for each id in the schema, looking up the returned text gives the same
// id back.
constexpr std::string_view paramKey(ParamId id) noexcept { return PARAM_KEYS[indexOf(id)]; }

// The parameter named `key`, or nothing when it is not a parameter.
constexpr std::optional<ParamId> paramId(std::string_view key) noexcept {
  // An exact match is needed: "transpose" gives 12, while "Transpose" and an empty text give -1.
  int pos = detail::findKey(detail::PARAM_INDEX, key);
  // Has to come before the cast. The enum's underlying type is int, so -1 would convert without
  // complaint and later index far outside the tables. Position 0 is a real parameter, volumeDb,
  // hence the test for below zero.
  if (pos < 0) return std::nullopt;
  // Callers may test the result directly as a condition: an optional holding volumeDb, whose id is
  // 0, still counts as true.
  return static_cast<ParamId>(pos);
}

}  // namespace ondrel
