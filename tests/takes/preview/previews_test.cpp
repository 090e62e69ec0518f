/*
 * Asks Previews for short renders of a style playing a phrase and checks when a stored file is
 * reused and when a new one is made. The file name carries the decision: it depends on the style,
 * the phrase and the mod version, so a change to these leads to another file.
 */
#include "takes/preview/previews.h"

#include <gtest/gtest.h>

#include "model/core_error.h"
#include "takes/render_fixture.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::RenderFixture;

std::string nameOf(const Previews::Result& r) { return r.file.filename().string(); }

TEST(Previews, ASecondRequestFindsTheFile) {
  RenderFixture f;
  f.addStyle("s", "micro");
  Previews previews(f.services(), f.previews);
  const auto first = previews.preview("s", "ballad");
  EXPECT_FALSE(first.cached);
  EXPECT_TRUE(fs::exists(first.file));
  EXPECT_EQ(first.file.parent_path(), f.previews);
  // 10.45 - 1.5 + 0.3 gives 9.25 s, which is 444000 frames at 48 kHz.
  EXPECT_NEAR(first.seconds, 10.45 - 1.5 + 0.3, 0.01);  // the phrase and 0.3 s
  EXPECT_EQ(testing::soundInfo(first.file).frames, static_cast<long long>(first.seconds * 48000));
  const auto second = previews.preview("s", "ballad");
  EXPECT_TRUE(second.cached);
  EXPECT_EQ(second.file, first.file);
}

// Matching is exact and case-sensitive, so Ballad becomes demo. The requested text never enters
// the file name, which keeps ../x inside the previews folder.
TEST(Previews, PhrasesOutsideTheThreeRenderTheDemo) {
  const std::pair<const char*, const char*> cases[] = {
      {"ballad", "ballad"}, {"scale", "scale"}, {"demo", "demo"},
      {"Ballad", "demo"},   {"note", "demo"},   {"../x/ballad", "demo"},
  };
  for (const auto& [asked, got] : cases) EXPECT_EQ(Previews::phraseName(asked), got) << asked;

  RenderFixture f;
  f.addStyle("s", "micro");
  Previews previews(f.services(), f.previews);
  const auto odd = previews.preview("s", "../x");
  EXPECT_EQ(nameOf(odd).rfind("s-demo-", 0), 0u) << nameOf(odd);
  EXPECT_EQ(odd.file.parent_path(), f.previews);
  // The odd request already rendered the demo, so this one finds its file.
  EXPECT_TRUE(previews.preview("s", "demo").cached);
}

TEST(Previews, TheNameFollowsTheResolvedStyleAndTheModVersion) {
  RenderFixture f;
  f.addStyle("s", "micro", {{"releaseMs", 100}});
  Previews previews(f.services(), f.previews);
  const std::string before = nameOf(previews.preview("s", "scale"));
  EXPECT_EQ(before.rfind("s-scale-", 0), 0u);

  // Adding s again with another release time changes the resolved style while id and phrase stay
  // the same.
  f.addStyle("s", "micro", {{"releaseMs", 120}});
  const auto edited = previews.preview("s", "scale");
  EXPECT_FALSE(edited.cached);
  EXPECT_NE(nameOf(edited), before);
  EXPECT_TRUE(fs::exists(f.previews / before));  // the old file stays

  testing::ModBuilder(f.mods, "micro").set("status", "ready").set("order", 1).set("version", "1.1").write();
  // The catalog has to read the rewritten mod before the new version can count.
  f.catalog->reload();
  EXPECT_NE(nameOf(previews.preview("s", "scale")), nameOf(edited));
}

TEST(Previews, UnknownStylesAndModsThatCannotPlayFail) {
  RenderFixture f;
  f.addStyle("lost", "nowhere");
  Previews previews(f.services(), f.previews);
  const std::pair<const char*, const char*> cases[] = {
      {"none", "không có bản sax này"},
      {"lost", "dòng sax của style này chưa có bộ âm"},
  };
  for (const auto& [id, message] : cases) {
    try {
      previews.preview(id, "demo");
      // Reached only if preview did not throw. An exception other than CoreError is not caught
      // here and fails the test as well.
      FAIL() << id;
    } catch (const CoreError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace ondrel
