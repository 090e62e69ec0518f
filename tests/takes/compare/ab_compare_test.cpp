/*
 * Checks the comparison of a mod's reference recording with our own render of the same events. A
 * request names a mod, a reference and perhaps a style; AbCompare picks the style, reads the
 * events file, renders into the replays or reuses a cached file, and scores the result against the
 * recording. The tests write mods and styles to disk through AbFixture, reload the catalog and
 * store, and then look at the JSON reply, the rendered bytes or the error text. A change to a
 * mod's files counts only after that reload, which refsMod does itself.
 */
#include "common/json_read.h"
#include "takes/compare/ab_compare.h"

#include <gtest/gtest.h>

#include <fstream>

#include "model/core_error.h"
#include "engine/phrases/phrases.h"
#include "settings/config.h"
#include "takes/render_fixture.h"
#include "support/error_of.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::RenderFixture;

struct AbFixture : RenderFixture {
  // Stands for the build in the render's cache key. A test that changes it calls make() again to
  // get an AbCompare with the new value.
  std::string tag = "1000";
  std::string activeMod = "micro";
  std::string activeStyle;

  explicit AbFixture(bool builtin = false) : RenderFixture(builtin) {}

  // The two callbacks read the fixture's fields when they are called, so a later change of
  // activeMod or activeStyle reaches an AbCompare made earlier. They hold `this`, so the fixture
  // must outlive the result.
  AbCompare make() {
    return AbCompare(services(), replays, {[this] { return activeMod; }, [this] { return activeStyle; }}, tag);
  }

  // A fixture mod "refs" whose references "r" and "bare" hold the given events files.
  void refsMod(const std::string& eventsText, const std::string& bareText = "") {
    // May be called again in one test to replace the mod's files. An empty bareText means that
    // both references get the same events.
    testing::ModBuilder m(mods, "refs");
    m.set("status", "ready").set("defaults", Json{{"style", "home"}});
    // "bare" leaves out title and license on purpose, so that the reply for a reference without
    // them can be checked.
    m.set("references", Json::array({Json{{"id", "r"}, {"title", "Real"}, {"audio", "refs/r.wav"},
                                          {"events", "refs/r.json"}, {"license", "MIT"}},
                                     Json{{"id", "bare"}, {"audio", "refs/r.wav"}, {"events", "refs/bare.json"}}}));
    m.file("refs/r.json", eventsText).file("refs/bare.json", bareText.empty() ? eventsText : bareText);
    m.file("refs/r.wav", "not audio");
    m.write();
    // Both hold what they loaded before; without the reloads an existing AbCompare would go on
    // working from the old mod.
    catalog->reload();
    store->reload();
  }
};

std::string noteList() { return noteEvents(61, 0.7, 0.4).dump(); }

TEST(AbCompare, ReferencesAreListedWithTheirUrls) {
  AbFixture f(true);
  const Json doc = f.make().abReferencesJSON(std::string("alto"));
  EXPECT_EQ(doc["mod"], "alto");
  ASSERT_EQ(doc["references"].size(), 2u);
  EXPECT_EQ(doc["references"][0]["id"], "ballad");
  EXPECT_EQ(doc["references"][0]["url"], "/refs/alto/ballad.wav");
  EXPECT_EQ(doc["references"][1]["url"], "/refs/alto/scale.wav");
  EXPECT_EQ(doc["references"][0]["license"], "MIT");

  // An unknown mod isn't an error here: it gives a null mod and an empty list. With no mod named,
  // the active one is used, as the tenor case shows.
  EXPECT_EQ(f.make().abReferencesJSON(std::string("nowhere")), Json({{"mod", nullptr}, {"references", Json::array()}}));
  f.activeMod = "tenor";
  EXPECT_EQ(f.make().abReferencesJSON(std::nullopt)["references"][1]["url"], "/refs/tenor/scale.wav");
}

// The figures of the built-in references (the SoundFont played plainly)
// against our voice through two user styles: the voice as it is set by
// default, and the voice with only the bank's own tone ("plain").
TEST(AbCompare, BuiltInReferencesScoreAgainstARenderThroughAUserStyle) {
  AbFixture f(true);
  Json plain = Json::object();
  for (const auto& [key, value] : {std::pair{"edge", 0.0}, {"noiseDb", -90.0}, {"keyNoiseDb", -90.0},
                                   {"inhaleDb", -90.0}, {"airDb", -90.0}, {"raspAmt", 0.0}, {"growl", 0.0},
                                   {"driftCents", 0.0}, {"breathPitchCents", 0.0}, {"autoVibrato", 0.0},
                                   {"vibHumanize", 0.0}, {"autoScoopCents", 0.0}, {"attackBite", 0.0},
                                   {"compRatio", 1.0}, {"reverbWet", 0.0}, {"echoMix", 0.0}})
    plain[key] = value;
  for (const std::string mod : {"alto", "tenor"}) {
    // Sets one value to its own default, so the style exists for this mod but asks for nothing
    // beyond the standard voice.
    f.addStyle("default-" + mod, mod, {{"reverbWet", Config().value("reverbWet")}});
    f.addStyle("plain-" + mod, mod, plain);
    auto ab = f.make();
    for (const char* ref : {"ballad", "scale"}) {
      const auto audio = ab.referenceAudioPath(mod, ref);
      ASSERT_TRUE(audio && fs::exists(*audio)) << mod << "/" << ref;
      for (const std::string& style : {"default-" + mod, "plain-" + mod}) {
        const Json reply = ab.abRender(mod, ref, style, "ui");
        ASSERT_TRUE(reply["score"].is_object()) << reply.dump();
        // Printed for reading only. The default voice is meant to differ from the plain SoundFont,
        // so its score has no lower bound here, only the plain style's does.
        std::cout << "[ score ] " << mod << " " << ref << " through " << style << ": " << reply["score"]["score"]
                  << " (d = " << reply["score"]["ltas_distance_db"] << " dB)\n";
        // Only the bank's tone: what the converter made of the samples stays close to them.
        if (style.rfind("plain-", 0) == 0) {
          // A score of 50 stands for a distance of 4.5 dB: 100 × (1 − (4.5 − 1) / 7).
          EXPECT_GE(reply["score"]["score"].get<int>(), 50) << style;
        }
        EXPECT_EQ(reply["real"]["url"], "/refs/" + mod + "/" + ref + ".wav");
        EXPECT_EQ(reply["real"]["license"], "MIT");
        EXPECT_FALSE(reply["cached"].get<bool>());
        // The same request again must find the first render, and its score must not change on the
        // way through the cache.
        const Json again = ab.abRender(mod, ref, style, "ui");
        EXPECT_TRUE(again["cached"].get<bool>());
        EXPECT_EQ(again["score"], reply["score"]);
      }
    }
  }
}

TEST(AbCompare, TheEventsFileAndItsSettingsDecideTheRender) {
  AbFixture f;
  const Json list = Json::parse(noteList());
  // An events file may be an object with events and settings or a plain list. Here "r" uses the
  // first form and is transposed by 1, while "bare" holds the same notes untouched.
  f.refsMod(Json{{"events", list}, {"settings", {{"transpose", 1}}}}.dump(), list.dump());
  f.addStyle("home", "refs");
  auto ab = f.make();
  const Json bare = ab.abRender(std::string("refs"), "bare", std::nullopt, "ui");
  const Json up = ab.abRender(std::string("refs"), "r", std::nullopt, "ui");
  EXPECT_EQ(bare["style"], "home");  // the mod's default style
  EXPECT_EQ(bare["score"], nullptr);  // the "recording" is no sound file
  EXPECT_EQ(up["real"]["title"], "Real");
  EXPECT_EQ(bare["real"]["license"], nullptr);
  const std::string bareFile = bare["sim"]["file"], upFile = up["sim"]["file"];
  EXPECT_EQ(fs::path(upFile).filename().string().rfind("ab__refs__r__home__", 0), 0u);
  // Compared inside EXPECT_TRUE so that a failure doesn't print two whole sound files.
  EXPECT_TRUE(testing::fileBytes(bareFile) != testing::fileBytes(upFile));  // a semitone higher
  // Without this, two silent renders could satisfy the check for equal bytes further down.
  EXPECT_GT(testing::peakOf(bareFile), 0.01);
  EXPECT_EQ(up["sim"]["url"], "/replays/" + fs::path(upFile).filename().string());

  // A setting that no device key names changes the name but not the sound.
  f.refsMod(Json{{"events", list}, {"settings", {{"releaseMs", 900}}}}.dump(), list.dump());
  const Json other = ab.abRender(std::string("refs"), "r", std::nullopt, "ui");
  EXPECT_NE(other["sim"]["file"], bare["sim"]["file"]);
  // The bare render is the yardstick because it has the same notes and no settings at all.
  EXPECT_TRUE(testing::fileBytes(other["sim"]["file"].get<std::string>()) == testing::fileBytes(bareFile));

  // A new build renders again; the bytes of the events file are in the key.
  f.tag = "2000";
  EXPECT_FALSE(f.make().abRender(std::string("refs"), "bare", std::nullopt, "ui")["cached"].get<bool>());
  // The added space parses to the same list, so only a key made from the raw bytes can tell the
  // two files apart.
  f.refsMod(list.dump(), list.dump() + " ");
  EXPECT_FALSE(f.make().abRender(std::string("refs"), "bare", std::nullopt, "ui")["cached"].get<bool>());
}

TEST(AbCompare, RefusedComparisons) {
  AbFixture f;
  f.refsMod("[{\"t\": 0.1, \"type\": \"on\", \"a\": 61, \"b\": 90}]");
  f.addStyle("mine", "micro");
  auto ab = f.make();
  // Gives the text of the error, or an empty string when the render goes through, so one helper
  // serves refusals and successes.
  const auto render = [&](const std::string& mod, const std::string& ref, std::optional<std::string> style) {
    return errorOf([&] { ab.abRender(mod, ref, style, "ui"); });
  };
  EXPECT_EQ(render("nowhere", "r", std::nullopt), "không có dòng sax này");
  EXPECT_EQ(render("refs", "x", std::nullopt), "dòng refs không có bản thu tham chiếu 'x'");
  // "mine" exists but belongs to micro. A style asked for by name must fit the mod and is never
  // swapped for another, unlike the active style below.
  EXPECT_EQ(render("refs", "r", std::string("mine")), "style phải thuộc dòng refs");
  EXPECT_EQ(render("refs", "r", std::nullopt), "style phải thuộc dòng refs");  // no style "home" yet
  f.addStyle("home", "refs");
  f.activeStyle = "mine";  // of another mod: the default style is taken
  EXPECT_EQ(render("refs", "r", std::nullopt), "");

  // Each text is valid JSON with the wrong shape: events that is no list, an element that is no
  // object, no events at all, and a bare string. They share one message.
  const std::pair<std::string, std::string> broken[] = {
      {"{\"events\": 3}", "file events của bản tham chiếu hỏng"},
      {"{\"events\": [1]}", "file events của bản tham chiếu hỏng"},
      {"{\"settings\": {}}", "file events của bản tham chiếu hỏng"},
      {"\"text\"", "file events của bản tham chiếu hỏng"},
  };
  for (const auto& [text, message] : broken) {
    f.refsMod(text);
    EXPECT_EQ(render("refs", "r", std::nullopt), message) << text;
  }
  // Well-formed but at an impossible time. Here and for the text that isn't JSON, only the refusal
  // is fixed, not its wording.
  f.refsMod("[{\"t\": 1e300, \"type\": \"on\", \"a\": 61, \"b\": 90}]");
  EXPECT_NE(render("refs", "r", std::nullopt), "");
  f.refsMod("[not json");
  EXPECT_NE(render("refs", "r", std::nullopt), "");
}

TEST(AbCompare, FileResolvers) {
  AbFixture f;
  f.refsMod(noteList());
  testing::ModBuilder(f.mods, "pic").set("status", "ready").png("image.png", 4, 4).write();
  f.catalog->reload();
  auto ab = f.make();
  // The first "refs" is the mod's folder, the second the folder inside it that the audio entry
  // names.
  EXPECT_EQ(ab.referenceAudioPath("refs", "r"), f.mods / "refs" / "refs" / "r.wav");
  EXPECT_FALSE(ab.referenceAudioPath("refs", "nope"));
  EXPECT_FALSE(ab.referenceAudioPath("nope", "r"));
  EXPECT_EQ(ab.modImagePath("pic"), f.mods / "pic" / "image.png");
  // A mod without an image, an unknown one, ids that look like paths and the empty id all give no
  // path instead of an error.
  for (const char* id : {"micro", "nope", "../pic", "a/b", ""}) EXPECT_FALSE(ab.modImagePath(id)) << id;
}

}  // namespace
}  // namespace ondrel
