/*
 * Checks the event lists that the phrase builders produce, and the note names. Most tests flatten
 * a JSON list into plain records with entries() and then look at counts, positions and times. The
 * expected times share one frame: the first note starts at 0.3 s, breath messages follow every 10
 * ms, and a closing breath of 0 comes 2.5 s after the last note or rest. Breath values are a level
 * from 0 to 1 times 127 with the fraction cut off, so changing the curves, the timing or the
 * rounding in the builders shifts the numbers here.
 */
#include "common/json_read.h"
#include "engine/phrases/phrases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/events/event_list.h"

namespace ondrel {
namespace {

struct Entry {
  double t;
  std::string type;
  std::int64_t a, b;
};

// at() throws when a key is missing, so an event without one of the four fields fails the test
// instead of reading as a default.
std::vector<Entry> entries(const Json& list) {
  std::vector<Entry> out;
  for (const Json& e : list) {
    out.push_back({e.at("t").get<double>(), e.at("type").get<std::string>(), e.at("a").get<std::int64_t>(),
                   e.at("b").get<std::int64_t>()});
  }
  return out;
}

int count(const std::vector<Entry>& list, const std::string& type) {
  int n = 0;
  for (const Entry& e : list) n += e.type == type;
  return n;
}

// Needs a list that is not empty; even an empty phrase holds its closing message.
double lastTime(const Json& list) { return entries(list).back().t; }

TEST(Phrases, BuiltInPhrasesHaveTheirLengthsAndNotes) {
  struct Case {
    const char* name;
    Json list;
    int noteOns;
    double end;
  };
  const Case cases[] = {
      {"demo", demoEvents(), 24, 17.15},
      {"ballad", balladEvents(), 8, 8.95},
      {"scale", scaleEvents(), 17, 9.495},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = entries(c.list);
    EXPECT_EQ(count(list, "on"), c.noteOns);
    EXPECT_EQ(count(list, "off"), c.noteOns);
    EXPECT_NEAR(list.back().t, c.end, 1e-9);
    EXPECT_EQ(list.back().type, "cc");
    EXPECT_EQ(list.back().b, 0);
    // The closing message is the largest time: renderers take the length from it.
    EXPECT_NEAR(toEvents(c.list, 48000).seconds, c.end, 1e-9);
    for (const Entry& e : list) {
      if (e.type == "on") {
        EXPECT_EQ(e.b, 64);
      }
      if (e.type == "cc") {
        EXPECT_EQ(e.a, 2);
        EXPECT_GE(e.b, 0);
        EXPECT_LE(e.b, 127);
      }
    }
  }
  auto scale = entries(scaleEvents());
  std::vector<std::int64_t> notes;
  for (const Entry& e : scale) {
    if (e.type == "on") notes.push_back(e.a);
  }
  // Fifteen steps lead from 49 to 79, two semitones each on average, and the seventeenth note adds
  // a single semitone.
  EXPECT_EQ(notes.front(), 49);
  EXPECT_EQ(notes[15], 79);
  EXPECT_EQ(notes.back(), 80);
}

TEST(Phrases, SingleHeldNote) {
  auto list = entries(noteEvents(60, 0.7, 1.0));
  // One note-on, 100 breath messages for 1 s at 10 ms, the release breath, the note-off and the
  // closing message make 104.
  ASSERT_EQ(list.size(), 104u);
  EXPECT_EQ(list[0].type, "on");
  EXPECT_EQ(list[0].a, 60);
  EXPECT_EQ(list[0].b, 64);
  EXPECT_DOUBLE_EQ(list[0].t, 0.3);
  // The first value is 0.7 * 0.92 * 1.12 * 0.1 * 127 = 9.16, cut to 9. The breath peaks at the
  // fourth message and then settles.
  const std::int64_t onset[] = {9, 31, 80, 88, 87};
  for (int i = 0; i < 5; ++i) {
    const Entry& e = list[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(e.type, "cc");
    EXPECT_NEAR(e.t, 0.3 + 0.01 * i, 1e-12);
    EXPECT_EQ(e.b, onset[i]) << "message " << i;
  }
  for (std::size_t i = 1; i <= 100; ++i) EXPECT_EQ(list[i].type, "cc");
  EXPECT_EQ(list[101].type, "cc");
  EXPECT_EQ(list[101].b, 0);
  EXPECT_NEAR(list[101].t, 1.3, 1e-12);
  EXPECT_EQ(list[102].type, "off");
  EXPECT_EQ(list[102].a, 60);
  EXPECT_NEAR(list[102].t, 1.32, 1e-12);
  EXPECT_NEAR(list[103].t, 3.8, 1e-12);
  EXPECT_EQ(list[103].b, 0);
}

TEST(Phrases, ATenthOfASecondGetsElevenMessages) {
  auto list = entries(phraseEvents({{60, 0.1, 0.5, "l", "flat"}}));
  EXPECT_EQ(count(list, "cc"), 11 + 2);  // sustain, release breath, closing
  // The eleventh message nominally falls on 0.4, the end of the note, but lands just below it and
  // so is still sent.
  EXPECT_LT(list[11].t, 0.4);
}

TEST(Phrases, EmptyPhraseIsOnlyItsEnd) {
  EXPECT_EQ(phraseEvents({}).dump(), R"([{"a":2,"b":0,"t":2.8,"type":"cc"}])");
}

TEST(Phrases, TonguedNoteAfterAHeldOneStartsLater) {
  auto list = entries(phraseEvents({{60, 0.5, 0.5, "t", "flat"}, {62, 0.5, 0.5, "t", "flat"}}));
  std::size_t i = 0;
  while (!(list[i].type == "cc" && list[i].b == 15)) ++i;  // the tonguing dip (0.12)
  // The held note ends at 0.3 + 0.5 = 0.8. The dip comes there, the note-off 12 ms later and the
  // new note-on 25 ms later; the total length below keeps those 25 ms.
  EXPECT_NEAR(list[i].t, 0.8, 1e-12);
  EXPECT_EQ(list[i + 1].type, "off");
  EXPECT_EQ(list[i + 1].a, 60);
  EXPECT_NEAR(list[i + 1].t, 0.812, 1e-12);
  EXPECT_EQ(list[i + 2].type, "on");
  EXPECT_EQ(list[i + 2].a, 62);
  EXPECT_NEAR(list[i + 2].t, 0.825, 1e-12);
  EXPECT_EQ(list[i + 3].type, "cc") << "the note-on precedes its first breath of the same time";
  EXPECT_EQ(list[i + 3].t, list[i + 2].t);
  EXPECT_NEAR(list.back().t, 0.3 + 0.5 + 0.025 + 0.5 + 2.5, 1e-12);
}

TEST(Phrases, LegatoOverlapsAndRestRamps) {
  auto list = entries(phraseEvents({{60, 0.2, 0.5, "t", "flat"}, {64, 0.3, 0.5, "l", "dim"}, {0, 0.4, 0, "r", ""}}));
  // Starting at 1 skips the first note's own note-on.
  std::size_t on = 1;
  while (list[on].type != "on") ++on;
  EXPECT_NEAR(list[on].t, 0.5, 1e-12);
  EXPECT_EQ(list[on + 1].type, "off");
  EXPECT_EQ(list[on + 1].a, 60);
  EXPECT_NEAR(list[on + 1].t, 0.502, 1e-12);

  std::size_t off = list.size() - 1;
  while (list[off].type != "off") --off;
  EXPECT_EQ(list[off].a, 64);
  EXPECT_NEAR(list[off].t, 0.8 + 0.05, 1e-12);
  // Six messages fall in even steps of about 7.4 towards 0. The last one shares its time, 0.85,
  // with the note-off and must come before it.
  const std::int64_t ramp[] = {44, 37, 29, 22, 14, 7};
  for (int k = 0; k < 6; ++k) {
    const Entry& e = list[off - 6 + static_cast<std::size_t>(k)];
    EXPECT_EQ(e.b, ramp[k]);
    EXPECT_NEAR(e.t, 0.8 + 0.01 * k, 1e-12);
  }
  EXPECT_NEAR(list.back().t, 0.3 + 0.2 + 0.3 + 0.4 + 2.5, 1e-12) << "the rest counts, nothing is held at the end";
  EXPECT_EQ(list.size(), off + 2);
}

TEST(Phrases, ShapesFollowTheirCurves) {
  // Untongued notes of 1 s at level 1: the message at g = 0.5 shows the curve's middle.
  auto at = [](const char* shape, std::size_t k) {
    // Index 0 is the note-on, so message k sits at k + 1, and in a note of 1 s it shows the curve
    // at g = k / 100.
    return entries(phraseEvents({{60, 1.0, 1.0, "l", shape}}))[k + 1].b;
  };
  EXPECT_EQ(at("flat", 50), 127);   // 0.92 + 0.08 = 1
  // 0.92 * 127 is 116.84; rounding to nearest would give 117 here and 70 for the swell below.
  EXPECT_EQ(at("flat", 0), 116);    // 0.92
  EXPECT_EQ(at("swell", 0), 69);    // 0.55
  EXPECT_EQ(at("dim", 99), 20);     // 1 - 0.85 * 0.99^1.4 = 0.1617
  EXPECT_EQ(at("climax", 0), 99);   // 0.78
  EXPECT_EQ(at("climax", 60), 127); // full
  EXPECT_EQ(at("climax", 99), 91);  // 1 * (1 - 2 * 0.14) = 0.72
}

TEST(Phrases, NoteEntryLimits) {
  // Breath limited to 0.05...1, at least 0.1 s, a NaN length as 0.1 s.
  EXPECT_EQ(entries(noteEvents(60, 2.0, 1.0))[1].b, 13);  // 1 * 0.92 * 1.12 * 0.1
  EXPECT_EQ(entries(noteEvents(60, 0.0, 1.0))[3].b, 5);   // level 0.05 at 20 ms
  // 13 is the count of a 0.1 s note: 11 sustain messages, the release and the closing one.
  EXPECT_EQ(count(entries(noteEvents(60, 0.5, std::nan(""))), "cc"), 13);
  EXPECT_EQ(count(entries(noteEvents(60, 0.5, -4)), "cc"), 13);
  // A held note stops growing somewhere: ten minutes.
  EXPECT_NEAR(lastTime(noteEvents(60, 0.5, 1e12)), 0.3 + 600 + 2.5, 1e-6);
  // Without the limit an endless length would never finish building its list.
  EXPECT_NEAR(lastTime(noteEvents(60, 0.5, INFINITY)), 0.3 + 600 + 2.5, 1e-6);
}

TEST(NoteName, FlatNamesAndOctaves) {
  // Below zero the octave follows division that truncates towards zero: -1 / 12 is 0, giving B-1,
  // and -13 / 12 is -1, giving B-2.
  const std::pair<std::int64_t, const char*> cases[] = {
      {60, "C4"}, {61, "Db4"}, {69, "A4"}, {0, "C-1"}, {127, "G9"}, {-1, "B-1"}, {-13, "B-2"}, {70, "Bb4"}};
  for (const auto& [n, name] : cases) EXPECT_EQ(noteName(n), name) << n;
}

}  // namespace
}  // namespace ondrel
