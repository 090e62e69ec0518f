/*
 * Drives the saving, creation, update, duplication and deletion of styles through AppCore and
 * checks the returned Style, the store, the JSON file on disk and the log. EditFixture prepares
 * two extra mods and one user style, because styles such as a2 refuse to be edited or deleted.
 * Refused operations go through failure(), which turns the error into text that can be compared.
 * Selecting and creating log lines too, so tests look at the end of the log or count from a point
 * they have noted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/grapheme.h"
#include "common/json_read.h"
#include "model/style_store.h"
#include "core_fixture.h"
#include "settings/config.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;
using testing::ModBuilder;
using ::testing::ElementsAre;

// Catches only CoreError, so an exception of another type escapes and fails the test. An operation
// that succeeds gives a text that matches no expected message.
std::string failure(const std::function<void()>& op) {
  try {
    op();
  } catch (const CoreError& e) {
    return e.what();
  }
  return "(no failure)";
}

// Counts units, not bytes: repeat("é", 60) is 60 characters but more than 60 bytes, which is how
// the tests tell a cut by characters from a cut by bytes.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Reads the disk, not the store's memory. A file that is missing or is not JSON makes the parse
// throw.
Json stored(const fs::path& file) {
  std::ifstream in(file);
  return Json::parse(in);
}

// A fixture with a user style u1 of alto and a ready mod "bare" without styles.
struct EditFixture : CoreFixture {
  std::shared_ptr<AppCore> core;
  EditFixture() {
    // Both mods must be written before started() so that the core finds them. "silent" has no
    // bank, so creating a style in it is refused.
    ModBuilder(res / "mods", "bare").set("order", 3).set("name", "Bare").write();
    ModBuilder(res / "mods", "silent").set("order", 4).set("name", "Silent").noBank().write();
    core = started();
    user = core->createStyle(Json{{"name", "User one"}, {"base", "a1"}}, "ui").id;
  }
  std::string user;
  std::string userId() const { return user; }
  std::size_t count() const { return core->styles().all().size(); }
  fs::path file(const std::string& id) const { return core->styles().userDir() / (id + ".json"); }
};

TEST(StyleEditing, EveryFailureOfTheTableStoresAndLogsNothing) {
  EditFixture f;
  AppCore& core = *f.core;
  core.selectStyle("a1", "ui");
  const auto styles = f.count();
  // Noted after the selection above, which logs a line of its own.
  const auto lines = CoreFixture::lines(core).size();
  const std::string user = f.userId();
  struct Case {
    std::function<void()> op;
    std::string message;
  };
  // The messages are compared whole. The case for "bare" ends in '' because that mod has no style
  // to serve as a base, so the base id stays empty.
  const std::vector<Case> cases = {
      {[&] { core.saveCurrent(Json{{"name", " \t "}}, "ui"); }, "cần tên bản sax"},
      {[&] { core.createStyle(Json{{"name", 5}}, "ui"); }, "cần tên bản sax"},
      {[&] { core.saveCurrent(Json{{"name", "New"}, {"id", "a2"}}, "ui"); },
       "không ghi đè được bản có sẵn; hãy lưu thành bản mới"},
      {[&] { core.createStyle(Json{{"name", "X"}, {"modId", "silent"}}, "ui"); },
       "không có dòng sax 'silent' (hoặc chưa có bộ âm)"},
      {[&] { core.createStyle(Json{{"name", "X"}, {"modId", "nowhere"}}, "ui"); },
       "không có dòng sax 'nowhere' (hoặc chưa có bộ âm)"},
      {[&] { core.createStyle(Json{{"name", "X"}, {"base", "zz"}}, "ui"); }, "không có bản gốc 'zz'"},
      {[&] { core.createStyle(Json{{"name", "X"}, {"modId", "bare"}}, "ui"); }, "không có bản gốc ''"},
      {[&] {
         // All bad keys are reported together in sorted order: breathCC, which a style does not
         // keep, echoMix, which has text for a number, and nope, which is unknown.
         core.createStyle(Json{{"name", "X"}, {"params", {{"breathCC", 3}, {"nope", 1}, {"echoMix", "loud"}}}},
                            "ui");
       },
       "tham số không hợp lệ: breathCC, echoMix, nope"},
      {[&] { core.createStyle(Json{{"name", "X"}, {"options", {{"articulation", "mumbled"}}}}, "ui"); },
       "lựa chọn không hợp lệ: articulation"},
      {[&] { core.updateStyle(Json{{"id", user}, {"options", {{"nope", "x"}}}}, "ui"); },
       "lựa chọn không hợp lệ: nope"},
      {[&] { core.updateStyle(Json{{"id", "gone"}}, "ui"); }, "không có bản sax này"},
      {[&] { core.updateStyle(Json{{"id", 7}}, "ui"); }, "không có bản sax này"},
      {[&] { core.updateStyle(Json{{"id", "a2"}}, "ui"); }, "bản có sẵn không sửa được; hãy tạo bản mới với base = a2"},
      {[&] { core.deleteStyle("gone", "ui"); }, "không có bản sax này"},
      {[&] { core.deleteStyle("a2", "ui"); }, "bản có sẵn không xoá được"},
      {[&] { core.duplicateStyle("gone", std::nullopt, "ui"); }, "không có style này"},
  };
  const Json before = stored(f.file(user));
  // The cases run one after another on the same core, so the counts checked below cover all of
  // them together.
  for (const auto& c : cases) EXPECT_EQ(failure(c.op), c.message);
  EXPECT_EQ(f.count(), styles);
  EXPECT_EQ(CoreFixture::lines(core).size(), lines);
  // The refused updates named this style, so its file is compared as well as the store's count.
  EXPECT_EQ(stored(f.file(user)), before);
  EXPECT_EQ(core.activeStyleId(), "a1");
}

TEST(StyleEditing, SavingTheLiveSoundKeepsNoDeviceKey) {
  EditFixture f;
  AppCore& core = *f.core;
  core.selectStyle("a2", "ui");
  // Both values change the live sound, but only echoMix belongs to a style; the saved file must
  // hold 44 and no breathCC.
  core.setParams(Json{{"breathCC", 11}, {"echoMix", 44}}, "ui");
  // An id that matches no style does not make the save fail. The spaces around the name are
  // trimmed up to the line break, which gives "Mine\n".
  const Style saved = core.saveCurrent(Json{{"name", "  Mine\n "}, {"id", "nothing-here"}, {"tags", {"a", "b"}}}, "agent");
  EXPECT_EQ(saved.name, "Mine\n");  // line breaks are not trimmed
  EXPECT_EQ(saved.createdBy, "agent");
  EXPECT_EQ(saved.base, "a2");
  EXPECT_EQ(saved.modId, "alto");
  EXPECT_THAT(saved.tags, ElementsAre("a", "b"));
  const Json file = stored(f.file(saved.id));
  EXPECT_EQ(file["params"]["echoMix"], 44);
  EXPECT_FALSE(file["params"].contains("breathCC"));
  EXPECT_FALSE(file["params"].contains("volumeDb"));
  EXPECT_TRUE(file["options"].contains("articulation"));
  // Saving also selects the new style, so it becomes the last one of its mod and the live sound
  // counts as unmodified.
  EXPECT_EQ(core.activeStyleId(), saved.id);
  EXPECT_EQ(core.lastStyle().at("alto"), saved.id);
  EXPECT_FALSE(core.styleModified());
  EXPECT_EQ(CoreFixture::lines(core).back(), "Đã lưu bản sax 'Mine\n'");

  // Saving over it keeps id and creation; the name is cut like a created one.
  core.setParams(Json{{"echoMix", 12}}, "ui");
  const Style again = core.saveCurrent(Json{{"name", repeat("é", 70)}, {"id", saved.id}}, "ui");
  EXPECT_EQ(again.id, saved.id);
  EXPECT_EQ(again.created, saved.created);
  // The overwrite comes from "ui", yet the creator stays the one who first saved the style.
  EXPECT_EQ(again.createdBy, "agent");
  EXPECT_EQ(again.name, repeat("é", 60));
  EXPECT_EQ(core.styles().get(saved.id)->params.at("echoMix"), 12);

  // Over a style of another mod: refused.
  core.selectStyle("t1", "ui");
  // The saved style belongs to alto, while selecting t1 has made tenor the active mod.
  EXPECT_EQ(failure([&] { core.saveCurrent(Json{{"name", "X"}, {"id", saved.id}}, "ui"); }),
            "style này thuộc dòng sax khác; hãy chọn dòng đó trước khi lưu đè");
}

TEST(StyleEditing, CreateTakesItsBaseFromTheBodyTheModOrTheActiveStyle) {
  EditFixture f;
  AppCore& core = *f.core;
  core.selectStyle("a2", "ui");
  // `base` of the wrong type: the active style, and modId is not read.
  Style p = core.createStyle(Json{{"name", "One"}, {"base", 3}, {"modId", "tenor"}}, "api");
  EXPECT_EQ(p.base, "a2");
  EXPECT_EQ(p.modId, "alto");
  EXPECT_EQ(p.createdBy, "api");
  EXPECT_EQ(p.params.at("echoMix"), 20);
  // The new style holds the full resolved parameter set of its base, not just the values that
  // differ.
  EXPECT_EQ(p.params.size(), core.styles().resolved(*core.styles().get("a2")).params.size());

  // A mod whose default style is missing: its first style.
  p = core.createStyle(Json{{"name", "Two"}, {"modId", "tenor"}, {"select", true}}, "ui");
  EXPECT_EQ(p.base, "t1");
  EXPECT_EQ(p.modId, "tenor");
  // The source "ui" is stored as "user", while "api" and "agent" are stored as they are.
  EXPECT_EQ(p.createdBy, "user");
  EXPECT_EQ(core.activeStyleId(), p.id);
  EXPECT_EQ(core.activeModId(), "tenor");

  // The mod's default style.
  p = core.createStyle(Json{{"name", "Three"}, {"modId", "alto"}}, "agent");
  EXPECT_EQ(p.base, "a3");
  EXPECT_EQ(p.createdBy, "agent");
  // Without "select" the active style does not move: it is still "Two", the newest style of tenor.
  EXPECT_EQ(core.activeStyleId(), f.core->styles().forMod("tenor").back().id);
}

TEST(StyleEditing, LimitsAndTheMerge) {
  EditFixture f;
  AppCore& core = *f.core;
  // 70 characters: the id comes from the whole name in create, from the
  // cut one in duplicate.
  const std::string longName = repeat("!", 60) + "abcdefghij";
  // The id drops the sixty exclamation marks and keeps the ten letters, though the name is cut
  // before them.
  const Style created = core.createStyle(Json{{"name", longName}, {"base", "a1"}}, "ui");
  EXPECT_EQ(created.name, repeat("!", 60));
  EXPECT_EQ(created.id, "abcdefghij");
  // Here the cut name is sixty exclamation marks, which leave nothing for an id, so the fallback
  // "ban-sax" is used.
  const Style copy = core.duplicateStyle(created.id, longName, "ui");
  EXPECT_EQ(copy.name, repeat("!", 60));
  EXPECT_EQ(copy.id, "ban-sax");

  std::vector<std::string> tags;
  // Breaks both tag limits at once: twenty tags are cut to twelve, and the first goes from 40
  // characters to 30.
  for (int i = 0; i < 20; ++i) tags.push_back(i == 0 ? repeat("t", 40) : "tag" + std::to_string(i));
  // A number out of range is clamped, so 1e9 becomes the maximum of echoMix, and true is taken as
  // 1. Text for a number is refused instead, as the table of failures shows.
  const Json body{{"id", created.id},
                  {"description", repeat("d", 600)},
                  {"notes", repeat("ố", 2100)},
                  {"tags", tags},
                  {"reference", {{"clip", "x"}}},
                  {"metrics", {{"score", 1}}},
                  {"params", {{"echoMix", 1e9}, {"reverbWet", true}}},
                  {"options", {{"articulation", "smooth"}}}};
  const Style updated = core.updateStyle(body, "ui");
  // The body has no name, so the old one stays.
  EXPECT_EQ(updated.name, created.name);
  EXPECT_EQ(graphemeCount(updated.description), 500u);
  EXPECT_EQ(updated.notes, repeat("ố", 2000));
  ASSERT_EQ(updated.tags.size(), 12u);
  EXPECT_EQ(updated.tags[0], repeat("t", 30));
  EXPECT_EQ(updated.reference, (Json{{"clip", "x"}}));
  EXPECT_EQ(updated.metrics, (Json{{"score", 1}}));
  EXPECT_EQ(updated.params.at("echoMix"), Config::def("echoMix")->max);
  EXPECT_EQ(updated.params.at("reverbWet"), 1);
  EXPECT_EQ(updated.options.at("articulation"), "smooth");
  // The returned style must match the stored one after all the cuts and clamps.
  EXPECT_EQ(core.styles().get(created.id)->storedJson(), updated.storedJson());
  EXPECT_EQ(CoreFixture::lines(core).back(), "Đã cập nhật bản sax '" + created.name + "'");
}

TEST(StyleEditing, EditingTheActiveStyleReappliesIt) {
  EditFixture f;
  AppCore& core = *f.core;
  const std::string id = f.userId();
  core.selectStyle(id, "ui");
  const Style p = core.updateStyle(Json{{"id", id}, {"name", "  Renamed  "}, {"params", {{"echoMix", 41}}}}, "agent");
  EXPECT_EQ(p.name, "Renamed");
  // The edit reaches the live settings without another selectStyle call. The log shows the order:
  // first the update, then the style applied again.
  EXPECT_EQ(core.cfg()["echoMix"], 41);
  const auto lines = CoreFixture::lines(core);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
              ElementsAre("Đã cập nhật bản sax 'Renamed'", "Style → Renamed"));
  // A blank name is ignored in an update, whereas saving and creating need a name.
  EXPECT_EQ(core.updateStyle(Json{{"id", id}, {"name", " "}}, "ui").name, "Renamed");
}

TEST(StyleEditing, DeletingTheActiveStyleSelectsTheModsDefault) {
  EditFixture f;
  AppCore& core = *f.core;
  const std::string id = f.userId();
  core.selectStyle(id, "ui");
  core.deleteStyle(id, "ui");
  EXPECT_FALSE(core.styles().get(id));
  EXPECT_FALSE(fs::exists(f.file(id)));
  // The default of alto is a3; the deleted style's own base, a1, plays no part.
  EXPECT_EQ(core.activeStyleId(), "a3");
  const auto lines = CoreFixture::lines(core);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
              ElementsAre("Đã xoá style 'User one'", "Style → Alto 3"));
}

TEST(StyleEditing, DeletingTheLastStyleOfAModKeepsTheActiveId) {
  CoreFixture f;
  ModBuilder(f.res / "mods", "bare").set("order", 3).set("name", "Bare").write();
  auto core = f.started();
  // Created in tenor first, because createStyle finds no base in a mod without styles.
  const Style only = core->createStyle(Json{{"name", "Only"}, {"modId", "tenor"}}, "ui");
  // Move it to a mod of its own by hand, then make it active there.
  Style moved = only;
  moved.modId = "bare";
  core->styles().put(moved);
  core->selectStyle(only.id, "ui");
  ASSERT_EQ(core->activeModId(), "bare");
  core->deleteStyle(only.id, "ui");
  // The mod has no other style to fall back to, so the active id goes on naming the deleted one.
  // The last log line is the deletion, with no "Style →" line after it.
  EXPECT_EQ(core->activeStyleId(), only.id);
  EXPECT_EQ(CoreFixture::lines(*core).back(), "Đã xoá style 'Only'");
}

TEST(StyleEditing, DuplicateCopiesTheResolvedStyleAndSelectsNothing) {
  EditFixture f;
  AppCore& core = *f.core;
  core.selectStyle("a1", "ui");
  // Copies from tenor while alto is active: the copy stays in its source's mod, and the active
  // style does not change.
  const Style copy = core.duplicateStyle("t1", std::nullopt, "agent");
  EXPECT_EQ(copy.name, "Tenor 1 (bản sao)");
  EXPECT_EQ(copy.modId, "tenor");
  EXPECT_EQ(copy.base, "t1");
  EXPECT_EQ(copy.createdBy, "agent");
  EXPECT_EQ(copy.options.at("articulation"), "smooth");
  EXPECT_EQ(copy.params.at("echoMix"), 5);
  EXPECT_FALSE(copy.metrics);
  EXPECT_EQ(core.activeStyleId(), "a1");
  EXPECT_EQ(CoreFixture::lines(core).back(), "Đã nhân bản style 'Tenor 1' thành 'Tenor 1 (bản sao)'");
  // A name of nothing but white space counts as no name, so the default with its suffix is used.
  EXPECT_EQ(core.duplicateStyle("t1", " \n\t", "api").name, "Tenor 1 (bản sao)");
  // Line breaks are trimmed here, unlike in saveCurrent, which keeps the one in "Mine\n".
  EXPECT_EQ(core.duplicateStyle("t1", "\n Copy \n", "api").name, "Copy");
}

}  // namespace
}  // namespace ondrel
