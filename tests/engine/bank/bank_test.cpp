/*
 * Checks how loadBank, loadVib and NoiseBank::load turn files on disk into objects, and which
 * flaws in those files they tolerate, skip or refuse. The usual path is a BankSpec that makeBank
 * turns into BankFiles in memory, which a test may edit before the fixture writes them under its
 * TempDir and loads them back. The loaded object is then compared with the recipe, with the files
 * or with fixed numbers. Vibrato and noise are optional parts: when they are unusable the tests
 * expect an empty result and no exception. Small hand-written files cover the limits the builder
 * would not produce.
 */
#include "engine/bank/bank.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/bank_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::BankFiles;
using testing::BankSpec;
using testing::makeBank;
using testing::TempDir;
using testing::VibratoSpec;

class BankTest : public ::testing::Test {
 protected:
  // A test that loads several banks passes a different name for each, so that every bank is
  // written to a directory of its own and none mixes with files of an earlier one.
  std::shared_ptr<const Bank> load(const BankFiles& files, const std::string& name = "bank") {
    return loadBank(testing::writeBankFiles(tmp / name, files));
  }
  // GoogleTest constructs a new fixture object for each test, so no test sees the files of
  // another.
  TempDir tmp;
};

TEST_F(BankTest, LoadsNotesLayersAndSegmentsInPlace) {
  BankSpec recipe;
  recipe.noteCount = 4;
  BankFiles files = makeBank(recipe);
  auto bank = load(files);

  EXPECT_EQ(bank->sampleRate(), 48000);
  EXPECT_EQ(bank->lowMidi(), 60);
  EXPECT_EQ(bank->highMidi(), 63);
  // Fatal on purpose, like the size check below: the loop indexes four notes and reads through
  // their pointers, which would be out of bounds in a shorter result.
  ASSERT_EQ(bank->notes().size(), 4u);
  ASSERT_EQ(bank->data().size(), files.samples.size());
  for (std::size_t i = 0; i < 4; ++i) {
    const BankNote& note = bank->notes()[i];
    const auto& written = files.bank["notes"][i];
    EXPECT_EQ(note.midi, 60 + static_cast<int>(i));
    EXPECT_EQ(note.loopLen, written["loopLen"].get<std::int64_t>());
    for (std::size_t j = 0; j < 3; ++j) {
      const Layer& l = note.layers[j];
      const auto& wl = written["layers"][j];
      // This compares addresses, not sample values. A layer holds pointers into the bank's one
      // sample buffer, at the offsets given in the JSON, so the pointers are good only as long as
      // the bank lives.
      EXPECT_EQ(l.attack, bank->data().data() + wl["attackOffset"].get<std::int64_t>());
      EXPECT_EQ(l.loop, bank->data().data() + wl["loopOffset"].get<std::int64_t>());
      EXPECT_EQ(l.attackLen, wl["attackLen"].get<std::int64_t>());
      EXPECT_EQ(l.xfade, wl["attackXfade"].get<std::int64_t>());
      EXPECT_EQ(l.loopPosAtXfade, wl["loopPosAtXfade"].get<std::int64_t>());
      EXPECT_EQ(l.levelDb, recipe.levelDb[j]);
      EXPECT_TRUE(l.attackOk);
      EXPECT_TRUE(l.attackCross.empty());
      // The samples are those of the file.
      const auto offset = static_cast<std::size_t>(wl["loopOffset"].get<std::int64_t>());
      // The last sample of the loop, at loopOffset + loopLen - 1, shows that the offset counts
      // samples rather than bytes and that the whole loop is readable.
      EXPECT_EQ(l.loop[note.loopLen - 1], files.samples[offset + static_cast<std::size_t>(note.loopLen) - 1]);
    }
  }
  // Without a voicing the fold limits lie 3 semitones below the lowest note and 4 above the
  // highest: 60 - 3 = 57 and 63 + 4 = 67.
  EXPECT_EQ(bank->foldLow(), 57);
  EXPECT_EQ(bank->foldHigh(), 67);
}

TEST_F(BankTest, BuilderLoopsAndAttacksArePhaseAligned) {
  BankSpec recipe = testing::measurementBankSpec();
  auto bank = loadBank(testing::writeBank(tmp / "m", recipe));
  for (const BankNote& note : bank->notes()) {
    const Layer& mf = note.layers[1];
    // A loop of whole periods: its end runs smoothly into its start.
    EXPECT_NEAR(mf.loop[note.loopLen - 1], std::sin(-2 * M_PI * recipe.loopPeriods / note.loopLen) * recipe.layerGain[1], 1e-5);
    // Where the crossfade starts, the attack and the loop agree.
    const auto at = mf.attackLen - mf.xfade;
    // The attack's last xfade samples overlap the loop, so the crossfade begins at attackLen -
    // xfade. If the two differed there in phase, blending them would partly cancel the tone.
    EXPECT_NEAR(mf.attack[at], mf.loop[mf.loopPosAtXfade], 1e-5);
    // Layers share the phase; only the gain differs.
    EXPECT_NEAR(note.layers[2].loop[7] / recipe.layerGain[2], note.layers[0].loop[7] / recipe.layerGain[0], 1e-5);
    // Equal temperament with MIDI 69 at 440 Hz: each 12 notes double the frequency, so note 57 is
    // expected at 220 Hz.
    EXPECT_NEAR(testing::loopHz(recipe, note.midi), 440 * std::pow(2, (note.midi - 69) / 12.0), 0.01);
  }
}

TEST_F(BankTest, TrailingBytesOfTheSampleFileAreIgnored) {
  BankFiles files;
  // The ranges touch the limits of a two-sample buffer. The first layer's loop starts at 1 with
  // length 1 and so ends exactly at 2; the second layer's empty attack starts at 2, the end
  // itself, and must still load.
  files.bank = Json::parse(R"({"sampleRate": 44100, "lowMidi": 70, "highMidi": 70, "notes": [
      {"midi": 70, "loopLen": 1, "layers": [
        {"attackOffset": 0, "attackLen": 2, "loopOffset": 1, "attackXfade": 0, "loopPosAtXfade": 0, "levelDb": -3},
        {"attackOffset": 2, "attackLen": 0, "loopOffset": 0, "attackXfade": 0, "loopPosAtXfade": 0, "levelDb": -3},
        {"attackOffset": 0, "attackLen": 0, "loopOffset": 1, "attackXfade": 0, "loopPosAtXfade": 0, "levelDb": -3.5}]}]})");
  files.samples = {0.25f, -0.5f};
  const auto dir = testing::writeBankFiles(tmp / "tiny", files);
  // Replaces the sample file just written, so it has to follow writeBankFiles. Ten bytes hold two
  // whole 4-byte floats and two bytes over. The explicit length is needed because the literal
  // contains zero bytes, at the first of which a plain C string would end.
  tmp.write("tiny/bank.f32", std::string("\x00\x00\x80\x3e\x00\x00\x00\xbf\x01\x02", 10));
  auto bank = loadBank(dir);
  ASSERT_EQ(bank->data().size(), 2u);
  EXPECT_EQ(bank->data()[0], 0.25f);
  EXPECT_EQ(bank->data()[1], -0.5f);
  EXPECT_EQ(bank->notes()[0].layers[0].loop[0], -0.5f);
  EXPECT_EQ(bank->notes()[0].layers[2].levelDb, -3.5);
}

TEST_F(BankTest, OptionalLayerKeysFallBackToTheirDefaults) {
  BankFiles files = makeBank();
  auto& layers = files.bank["notes"][0]["layers"];
  layers[0]["attackOk"] = false;
  layers[0]["attackCross"] = {0, 120, 240};
  layers[1]["attackOk"] = "no";             // not a boolean: true
  // One bad element discards the whole list; the valid 0 in front of it is not kept.
  layers[1]["attackCross"] = {0, 1.5};      // not all integers: empty
  layers[2].erase("attackOk");
  layers[2]["attackCross"] = "0,120";       // not an array: empty
  // Negative offsets are integers too and come through unchanged.
  files.bank["notes"][1]["layers"][0]["attackCross"] = {-4, 10};
  files.bank["notes"][1]["layers"][1]["attackLen"] = 300.0;  // an integer written as 300.0
  auto bank = load(files);
  const auto& l = bank->notes()[0].layers;
  EXPECT_FALSE(l[0].attackOk);
  EXPECT_EQ(l[0].attackCross, (std::vector<std::int64_t>{0, 120, 240}));
  EXPECT_TRUE(l[1].attackOk);
  EXPECT_TRUE(l[1].attackCross.empty());
  EXPECT_TRUE(l[2].attackOk);
  EXPECT_TRUE(l[2].attackCross.empty());
  EXPECT_EQ(bank->notes()[1].layers[0].attackCross, (std::vector<std::int64_t>{-4, 10}));
  EXPECT_EQ(bank->notes()[1].layers[1].attackLen, 300);
}

TEST_F(BankTest, FoldLimitsComeFromTheVoicingElseTheRange) {
  BankSpec recipe;
  recipe.lowMidi = 49;
  recipe.noteCount = 32;  // 49 ... 80
  recipe.vibrato.reset();
  recipe.noises = false;
  const auto dir = testing::writeBank(tmp / "wide", recipe);
  auto plain = loadBank(dir);
  // The same margins as for the small bank: 49 - 3 = 46 and 80 + 4 = 84.
  EXPECT_EQ(plain->foldLow(), 46);
  EXPECT_EQ(plain->foldHigh(), 84);

  Voicing v;
  v.foldLow = 40;
  v.foldHigh = 90;
  v.bodyHz = 640;
  // The second argument names a vibrato file to use in place of the bank's own; nullopt names
  // none. The voicing's limits are taken as given, though 40 and 90 lie well outside the margins
  // around the notes.
  auto voiced = loadBank(dir, std::nullopt, v);
  EXPECT_EQ(voiced->foldLow(), 40);
  EXPECT_EQ(voiced->foldHigh(), 90);
  EXPECT_EQ(voiced->voicing().bodyHz, 640);
}

// --- vibrato ---------------------------------------------------------------

Json trajectory(int pitchCount, int ampCount, std::optional<Json> rate = std::nullopt) {
  // Separate counts let a test make pitch and amp differ in length. The rate is a Json value so
  // that a test can also pass one of the wrong type.
  Json t = {{"pitch", std::vector<double>(static_cast<std::size_t>(pitchCount), 0.1)},
            {"amp", std::vector<double>(static_cast<std::size_t>(ampCount), 0.2)}};
  // Without a rate the key is left out altogether, not written as null.
  if (rate) t["rate"] = *rate;
  return t;
}

TEST_F(BankTest, VibratoTrajectoriesNeedMoreThanFiftyMatchingValues) {
  // The first entry is too short and the third has unequal lengths. Both are skipped without
  // spoiling the set, and the other three keep their order, so index 0 below is the second entry.
  auto file = tmp.write("v.json", Json{{"trajectories", {trajectory(50, 50), trajectory(51, 51), trajectory(51, 50),
                                                         trajectory(60, 60, 6.5), trajectory(60, 60, "fast")}}}
                                      .dump());
  auto set = loadVib(file);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->trajectories.size(), 3u);
  EXPECT_EQ(set->trajectories[0].pitch.size(), 51u);
  EXPECT_EQ(set->trajectories[0].rate, 5);
  EXPECT_EQ(set->trajectories[1].rate, 6.5);
  EXPECT_EQ(set->trajectories[2].rate, 5) << "a rate that is no number counts as missing";
  // Values are held as floats: 0.1 read from the file equals 0.1f, but would not equal the double
  // 0.1.
  EXPECT_EQ(set->trajectories[0].pitch[0], 0.1f);
  EXPECT_EQ(set->hop, 0.005) << "no hop_s";
}

TEST_F(BankTest, UnusableVibratoFilesGiveNoSet) {
  // Each case must leave no set at all. An entry that is not an object costs the whole set, even
  // next to a good one, whereas a merely short entry is just skipped, as the test above shows.
  const std::pair<const char*, Json> cases[] = {
      {"only short", Json{{"trajectories", {trajectory(50, 50)}}}},
      {"not an object", Json::array({trajectory(60, 60)})},
      {"trajectories not objects", Json{{"trajectories", {trajectory(60, 60), 3}}}},
      {"non-numeric pitch", Json{{"trajectories", {{{"pitch", std::vector<std::string>(60, "x")}, {"amp", std::vector<double>(60, 0)}}}}}},
      {"pitch beyond a float", Json{{"trajectories", {{{"pitch", std::vector<double>(60, 1e300)}, {"amp", std::vector<double>(60, 0)}}}}}},
      // The voice divides by these; zero or negative values would stall it on NaN.
      {"rate 0", Json{{"trajectories", {trajectory(60, 60, 0)}}}},
      {"rate negative", Json{{"trajectories", {trajectory(60, 60, -5)}}}},
      {"hop 0", Json{{"hop_s", 0}, {"trajectories", {trajectory(60, 60)}}}},
      {"hop negative", Json{{"hop_s", -0.005}, {"trajectories", {trajectory(60, 60)}}}},
  };
  for (const auto& [name, doc] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(loadVib(tmp.write("bad.json", doc.dump())));
  }
  // Text that does not parse and a file that does not exist are reported by an empty result; an
  // exception would fail the test.
  EXPECT_FALSE(loadVib(tmp.write("text.json", "not json")));
  EXPECT_FALSE(loadVib(tmp / "missing.json"));
  // A hop that is not a number does not cost the set, unlike a hop of zero or less.
  EXPECT_TRUE(loadVib(tmp.write("hop.json", Json{{"hop_s", "x"}, {"trajectories", {trajectory(60, 60)}}}.dump())));
}

TEST_F(BankTest, VibratoSetsAreNamedFromTheirFilesAndShareTheHop) {
  BankSpec recipe;
  recipe.vibrato = VibratoSpec{.trajectories = 2};
  recipe.vibratoSets["soft"] = VibratoSpec{.trajectories = 3, .hop = 0.01};  // another hop: ignored
  recipe.vibratoSets["zkv_alto"] = VibratoSpec{.trajectories = 4};
  recipe.vibratoSets[""] = VibratoSpec{.trajectories = 1};                  // vibrato_.json
  auto bank = load(makeBank(recipe));
  EXPECT_EQ(bank->vibHop(), 0.005);
  // The default set is reachable in two ways: through vibrato() and under the name "iowa" in
  // vibSets(). With "zkv_alto" and the empty name that makes three sets, as "soft" is dropped for
  // its hop.
  EXPECT_EQ(bank->vibrato().size(), 2u);
  ASSERT_EQ(bank->vibSets().size(), 3u);
  EXPECT_EQ(bank->vibSets().at("iowa").size(), 2u);
  EXPECT_EQ(bank->vibSets().at("zkv_alto").size(), 4u);
  EXPECT_EQ(bank->vibSets().at("").size(), 1u);
  EXPECT_FALSE(bank->vibSets().count("soft"));

  // With the hop equal to the default set's, the same "soft" set is now accepted.
  recipe.vibratoSets["soft"].hop = 0.005;
  recipe.vibratoSets["iowa"] = VibratoSpec{.trajectories = 5};  // replaces the default set
  auto again = load(makeBank(recipe), "again");
  EXPECT_EQ(again->vibSets().at("soft").size(), 3u);
  EXPECT_EQ(again->vibSets().at("iowa").size(), 5u);
  EXPECT_EQ(again->vibrato().size(), 5u);
}

TEST_F(BankTest, WithoutADefaultSetOthersUseTheStandardHop) {
  BankSpec recipe;
  recipe.vibrato.reset();
  recipe.vibratoSets["x"] = VibratoSpec{.trajectories = 2};
  recipe.vibratoSets["slow"] = VibratoSpec{.trajectories = 2, .hop = 0.01};
  auto bank = load(makeBank(recipe));
  // With no default set to dictate the hop, 0.005 applies, so "x" fits and "slow" at 0.01 is
  // dropped. No "iowa" entry appears either.
  EXPECT_EQ(bank->vibHop(), 0.005);
  EXPECT_TRUE(bank->vibrato().empty());
  EXPECT_EQ(bank->vibSets().size(), 1u);
  EXPECT_EQ(bank->vibSets().at("x").size(), 2u);
}

TEST_F(BankTest, TheModsOwnVibratoFileStandsInForVibratoJson) {
  BankSpec recipe;
  recipe.vibrato = VibratoSpec{.trajectories = 2};
  recipe.vibratoSets["wide"] = VibratoSpec{.trajectories = 1, .hop = 0.01};
  const auto dir = testing::writeBankFiles(tmp / "b", makeBank(recipe));
  const auto own = tmp.write("mod/vib.json", testing::makeVibratoFile({.trajectories = 3, .hop = 0.01}).dump());
  // The named file replaces the default set and its hop together, so other sets are now measured
  // against 0.01 instead of 0.005.
  auto bank = loadBank(dir, own);
  EXPECT_EQ(bank->vibrato().size(), 3u);
  EXPECT_EQ(bank->vibHop(), 0.01);
  EXPECT_EQ(bank->vibSets().at("wide").size(), 1u) << "sets with the mod file's hop now fit";

  auto missing = loadBank(dir, tmp / "mod/none.json");
  EXPECT_TRUE(missing->vibrato().empty()) << "a named file that is missing does not fall back";
  EXPECT_EQ(missing->vibHop(), 0.005);
}

// --- noise clips -----------------------------------------------------------

class NoiseBankTest : public ::testing::Test {
 protected:
  // Every call overwrites the same two files, so a test can call it repeatedly and each result
  // reflects only the latest document. The buffer is constant because only its length matters
  // here.
  std::shared_ptr<const NoiseBank> load(const Json& doc, std::size_t floats) {
    tmp.write("n/noises.json", doc.dump());
    testing::writeFloats(tmp / "n/noises.f32", std::vector<float>(floats, 0.5f));
    return NoiseBank::load(tmp / "n");
  }
  // A null argument leaves its key out. Taking Json rather than integers allows values such as
  // 3.5.
  static Json clip(Json start, Json len, Json kind) {
    Json c = Json::object();
    if (!start.is_null()) c["start"] = start;
    if (!len.is_null()) c["len"] = len;
    if (!kind.is_null()) c["kind"] = kind;
    return c;
  }
  TempDir tmp;
};

TEST_F(NoiseBankTest, ClipsAreCheckedAgainstTheBuffer) {
  const Json clips = Json::array({
      clip(0, 8, 0),                    // too short
      clip(0, 9, 0),                    // accepted: key
      clip(10, 90, 2),                  // ends exactly at the end: inhale
      clip(10, 91, 2),                  // one past the end
      clip(5, 20, 3),                   // no such kind
      clip(5, 20, nullptr),             // no kind
      clip(nullptr, 20, 1),             // no start
      clip(-1, 20, 1),
      clip(INT64_MAX, 20, 1),           // would overflow start + len
      clip(20, INT64_MAX, 1),
      clip(3.5, 20, 1),                 // not an integer: counts as missing
      clip(20, 30, 1),                  // accepted: soft
      clip(30, 10, 0),                  // accepted: key
      "clip",
  });
  auto bank = load(Json{{"clips", clips}}, 100);
  ASSERT_TRUE(bank);
  EXPECT_EQ(bank->sampleRate(), 48000);
  EXPECT_EQ(bank->data().size(), 100u);
  // Accepted clips are numbered anew in file order: (0, 9), (10, 90), (20, 30), (30, 10). byKind()
  // holds these new indices, not positions in the JSON array, hence 0 and 3 for the two key clips.
  ASSERT_EQ(bank->clips().size(), 4u);
  EXPECT_EQ(bank->clips()[0].len, 9);
  EXPECT_EQ(bank->clips()[1].start, 10);
  EXPECT_EQ(bank->clips()[1].kind, NoiseBank::inhale);
  EXPECT_EQ(bank->byKind()[NoiseBank::key], (std::vector<int>{0, 3}));
  EXPECT_EQ(bank->byKind()[NoiseBank::soft], (std::vector<int>{2}));
  EXPECT_EQ(bank->byKind()[NoiseBank::inhale], (std::vector<int>{1}));
}

TEST_F(NoiseBankTest, UnusableSetsGiveNoNoiseBank) {
  const Json good = Json::array({clip(0, 20, 0)});
  // The unchanged good clip loads first, which shows that the refusals below come from the one
  // thing each of them alters.
  EXPECT_TRUE(load(Json{{"clips", good}, {"sampleRate", 44100}}, 50));
  EXPECT_EQ(load(Json{{"clips", good}, {"sampleRate", 44100}}, 50)->sampleRate(), 44100);
  EXPECT_FALSE(load(Json{{"clips", Json::array({clip(0, 8, 0)})}}, 50)) << "every clip skipped";
  EXPECT_FALSE(load(Json{{"clips", "none"}}, 50));
  EXPECT_FALSE(load(Json::array({good}), 50)) << "not an object";
  EXPECT_FALSE(load(Json{{"clips", good}, {"sampleRate", 0}}, 50));
  EXPECT_FALSE(load(Json{{"clips", good}, {"sampleRate", -48000}}, 50));

  // From here the files are written directly, since load() would put a valid sample file back each
  // time. The JSON stays good until the last case, so first the samples alone are at fault.
  tmp.write("n/noises.json", Json{{"clips", good}}.dump());
  tmp.write("n/noises.f32", "abc");
  EXPECT_FALSE(NoiseBank::load(tmp / "n")) << "3 bytes";
  std::filesystem::remove(tmp / "n/noises.f32");
  EXPECT_FALSE(NoiseBank::load(tmp / "n"));
  // Eight bytes make two whole floats, so the sample file is readable again before the JSON is
  // removed.
  tmp.write("n/noises.f32", "abcdefgh");
  std::filesystem::remove(tmp / "n/noises.json");
  EXPECT_FALSE(NoiseBank::load(tmp / "n"));
}

TEST_F(BankTest, NoiseClipsLoadWithTheBankAndAreOptional) {
  BankSpec recipe;
  recipe.clipsPerKind = 3;
  auto bank = load(makeBank(recipe));
  ASSERT_TRUE(bank->noise());
  for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(bank->noise()->byKind()[static_cast<std::size_t>(kind)].size(), 3u);

  BankFiles quiet = makeBank(recipe);
  // Only the noise document is spoiled; the bank itself must still load, with noise() null.
  quiet.noises = Json{{"clips", "broken"}};
  EXPECT_FALSE(load(quiet, "quiet")->noise()) << "a broken noise set is no error";
  recipe.noises = false;
  EXPECT_FALSE(load(makeBank(recipe), "none")->noise());
}

}  // namespace
}  // namespace ondrel
