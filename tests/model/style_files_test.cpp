/*
 * Covers styles travelling as JSON documents: cleaning a name for use as a file name, exporting a
 * stored style, and importing a document back into the store. The fixture sets up one mod, a store
 * and a change log over a temporary folder and hands them to the code under test as one bundle of
 * services. A refused import is seen through the message of its CoreError, an accepted one through
 * the store and the log.
 */
#include "common/json_read.h"
#include "model/style_files.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/atomic_file.h"
#include "content/mods/mod_catalog.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/style_store.h"
#include "settings/config.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class StyleFilesTest : public ::testing::Test {
 protected:
  // The mod is written before the catalog is built over its folder, and the catalog before the
  // store that needs it.
  StyleFilesTest() {
    testing::ModBuilder(dir / "mods", "alto").set("name", "Alto").write();
    catalog = std::make_shared<ModCatalog>(std::vector<ModRoot>{{dir / "mods", true}});
    fs::create_directories(dir / "styles");
    store = std::make_unique<StyleStore>(catalog, dir / "styles");
  }

  // Puts the style straight into the store, past the checks of an import, so the device key below
  // really is there for an export to leave out.
  Style stored(const std::string& id, const std::string& name) {
    Style p(id, name);
    p.modId = "alto";
    p.description = "mô tả";
    p.tags = {"jazz", "ấm"};
    p.params["reverbWet"] = 31;
    p.params["tuneA4"] = 445;  // a device key never travels with a style
    p.options["reverb"] = "smallRoom";
    store->put(p);
    return p;
  }

  // The bundle is made anew for each call, but the mutex in it is the fixture's own, since a mutex
  // cannot be copied. Calls from two threads therefore meet at the same lock.
  StyleFileServices services() { return StyleFileServices{*store, *catalog, log, dir / "exports", writeLock}; }

  // Returns the message of a refused import and "" for an accepted one. An accepted document stays
  // in the store and the log, which the counts at the end of the checks rely on.
  std::string importError(const Json& doc) {
    try {
      importStyle(services(), doc, "ui");
    } catch (const CoreError& e) {
      return e.what();
    }
    return "";
  }

  // Declared first and so destroyed last, after the catalog and the store that work in it.
  TempDir dir;
  std::shared_ptr<ModCatalog> catalog;
  std::unique_ptr<StyleStore> store;
  ChangeLog log;
  std::mutex writeLock;
};

TEST(SafeName, HostileAndLongNames) {
  const std::string tooLong(300, 'a');
  std::string vietnamese;
  for (int i = 0; i < 100; ++i) vietnamese += "ệ";
  // Slashes and control characters are removed, outer spaces trimmed and the rest cut to 80
  // characters. The fallback is used when the result is empty or begins with a dot. The name with
  // a NUL needs its length given, or the string would end at "nul".
  const std::pair<std::string, std::string> cases[] = {
      {"Ấm áp / ballad", "Ấm áp  ballad"},
      {"../../etc/passwd", "fallback"},  // begins with "." once cleaned
      {"a/../b", "a..b"},                // no "/" left: a plain name in the folder
      {std::string("nul\0byte", 8), "nulbyte"},
      {"tab\there\r\n", "tabhere"},
      {"  spaced  ", "spaced"},
      {tooLong, std::string(80, 'a')},
      {"", "fallback"},
      {"..", "fallback"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safeName(in, "fallback"), out) << in;
  // 80 characters of 3 bytes each would be 240 bytes: whole characters within 200.
  EXPECT_EQ(safeName(vietnamese, "x"), vietnamese.substr(0, 198));
  // The fallback is cleaned the same way: "../" and a control character leave "..", which begins
  // with a dot, so the fixed name "export" is used. "a/b" becomes the usable "ab".
  EXPECT_EQ(safeName("", "../\x01"), "export");
  EXPECT_EQ(safeName("...", "a/b"), "ab");
}

TEST_F(StyleFilesTest, ExportWritesNewFilesAndNeverReplaces) {
  stored("warm", "Warm");
  // With false the document is only returned: it has no "file" entry, and even the exports folder
  // is not made.
  const Json doc = exportStyle(services(), "warm", false);
  EXPECT_FALSE(doc.contains("file"));
  EXPECT_FALSE(fs::exists(dir / "exports"));
  EXPECT_EQ(doc["kind"], "pemblo.style");
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["app"], "Ondrel");
  EXPECT_EQ(doc["app_version"], "1.1");
  EXPECT_EQ(doc["modId"], "alto");
  EXPECT_EQ(doc["mod_version"], "1.0");
  EXPECT_EQ(doc["source_id"], "warm");
  EXPECT_EQ(doc["params"]["reverbWet"], 31);
  EXPECT_FALSE(doc["params"].contains("tuneA4"));
  EXPECT_EQ(doc["options"]["reverb"], "smallRoom");

  const Json first = exportStyle(services(), "warm", true);
  // The plain name is now taken, so the number goes before the suffix and starts at 2.
  const Json second = exportStyle(services(), "warm", true);
  EXPECT_EQ(first["file"], (dir / "exports" / "Warm.pemblo-style.json").string());
  EXPECT_EQ(second["file"], (dir / "exports" / "Warm-2.pemblo-style.json").string());
  EXPECT_EQ(parseJson(readFile(first["file"].get<std::string>()).value())->at("name"), "Warm");

  // A file that appears between the look and the write is not replaced.
  fs::create_directories(dir / "exports");
  EXPECT_EQ(writeUniqueFile(dir / "exports", "Warm", ".pemblo-style.json", "x"),
            dir / "exports" / "Warm-3.pemblo-style.json");
  EXPECT_EQ(readFile(dir / "exports" / "Warm.pemblo-style.json"), readFile(first["file"].get<std::string>()));

  try {
    exportStyle(services(), "nope", true);
    // Reached only if the unknown id did not throw.
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_STREQ(e.what(), "không có style này");
  }
}

TEST_F(StyleFilesTest, ExportUnderTheIdWhenTheNameCannotBeAFileName) {
  // Removing the slash gives "..x", which still begins with a dot, so the id takes the name's
  // place.
  stored("dots", "../x");
  EXPECT_EQ(exportStyle(services(), "dots", true)["file"], (dir / "exports" / "dots.pemblo-style.json").string());
}

TEST_F(StyleFilesTest, ImportChecksInOrder) {
  // A document that passes each check. The rows below change or remove one entry at a time, so
  // each message can be traced to that entry.
  const Json good{{"kind", "pemblo.style"}, {"format", 1}, {"modId", "alto"}, {"name", "Imported"}};
  auto with = [&](const std::string& key, Json value) {
    Json d = good;
    d[key] = std::move(value);
    return d;
  };
  auto without = [&](const std::string& key) {
    Json d = good;
    d.erase(key);
    return d;
  };
  Json manyParams = Json::object();
  // These keys are made up, and unknown keys alone are merely ignored, so it is the number of
  // entries, 401 here and 51 for the options, that gets the document refused.
  for (int i = 0; i < 401; ++i) manyParams["k" + std::to_string(i)] = 1;
  Json manyOptions = Json::object();
  for (int i = 0; i < 51; ++i) manyOptions["o" + std::to_string(i)] = "x";
  // A format must be a number with a whole part of at least 1: 0.5 and true count as missing, 1.9
  // as 1. A larger one means a newer app, and 1e300 shows that the message must cope with a number
  // no integer type holds. Json{"a", 1} is the array ["a", 1], as only a list of pairs becomes an
  // object.
  const std::pair<Json, std::string> cases[] = {
      {with("kind", "pemblo.share"), "không phải file style Pemblo (thiếu kind = pemblo.style)"},
      {without("kind"), "không phải file style Pemblo (thiếu kind = pemblo.style)"},
      {with("format", "1"), "thiếu format"},
      {without("format"), "thiếu format"},
      {with("format", 0.5), "thiếu format"},
      {with("format", true), "thiếu format"},
      {with("format", 2), "style được tạo bằng app mới hơn (format 2); hãy cập nhật app"},
      {with("format", 1e300), "style được tạo bằng app mới hơn (format 1e+300); hãy cập nhật app"},
      {without("modId"), "thiếu modId"},
      {with("modId", "tenor"), "dòng sax 'tenor' chưa có trong app này"},
      {with("name", " \n "), "tên style phải có 1–60 ký tự"},
      {with("name", std::string(61, 'n')), "tên style phải có 1–60 ký tự"},
      {with("name", 5), "tên style phải có 1–60 ký tự"},
      {with("description", 5), "description phải là chữ"},
      {with("notes", Json::array()), "notes phải là chữ"},
      {with("tags", Json{"a", 1}), "tags phải là danh sách chữ"},
      {with("params", Json::array()), "params không hợp lệ"},
      {with("params", manyParams), "params không hợp lệ"},
      {with("params", Json{{"reverbWet", true}}), "giá trị của 'reverbWet' phải là số"},
      {with("params", Json{{"reverbWet", "3"}}), "giá trị của 'reverbWet' phải là số"},
      {with("options", manyOptions), "options không hợp lệ"},
      {with("options", Json{{"reverb", "noSuchRoom"}}), "lựa chọn không hợp lệ: reverb"},
      {with("format", 1.9), ""},  // the whole part counts
      {with("kind", "vurline.style"), ""},
  };
  for (const auto& [doc, message] : cases) EXPECT_EQ(importError(doc), message) << doc.dump();
  // Only the two good documents were stored and logged.
  EXPECT_EQ(store->all().size(), 2u);
  EXPECT_EQ(log.since(0)["last"], 2);
}

TEST_F(StyleFilesTest, ImportKeepsWhatTheDocumentGaveWithinItsLimits) {
  std::vector<std::string> tags;
  // 20 tags of 40 characters each go over both limits: 12 tags are kept, each cut to 30
  // characters.
  for (int i = 0; i < 20; ++i) tags.push_back(std::string(40, 'a' + i % 26));
  const Json doc{{"kind", "pemblo.style"},
                 {"format", 1},
                 {"modId", "alto"},
                 {"name", " \n Mềm mại \t"},
                 {"description", std::string(600, 'd')},
                 {"tags", tags},
                 {"params", {{"reverbWet", 1e9}, {"tuneA4", 440}, {"noSuchKey", 1}}},
                 {"options", {{"reverb", "largeHall"}, {"breathFeel", "x"}}}};
  const ImportedStyle got = importStyle(services(), doc, "agent");
  // Keys that were not taken over are reported in one sorted list, parameters and options
  // together. reverbWet is not among them: its value was out of range, and it was clamped instead
  // of dropped.
  EXPECT_EQ(got.ignored, (std::vector<std::string>{"breathFeel", "noSuchKey", "tuneA4"}));
  const auto style = store->get(got.style.id);
  ASSERT_TRUE(style);
  EXPECT_EQ(style->name, "Mềm mại");
  // The style records that it was imported; who asked for it, "agent", appears only in the log.
  EXPECT_EQ(style->createdBy, "import");
  EXPECT_EQ(style->description.size(), 500u);
  ASSERT_EQ(style->tags.size(), 12u);
  EXPECT_EQ(style->tags[0], std::string(30, 'a'));
  EXPECT_EQ(style->params, (std::map<std::string, double>{{"reverbWet", Config::def("reverbWet")->max}}));
  EXPECT_EQ(style->options, (std::map<std::string, std::string>{{"reverb", "largeHall"}}));
  // The log line gives the mod's display name, Alto, not its id.
  EXPECT_EQ(log.since(0)["entries"][0]["what"], "Đã nhập style 'Mềm mại' (Alto)");
  EXPECT_EQ(log.since(0)["entries"][0]["source"], "agent");
}

TEST_F(StyleFilesTest, ExportThenImportMakesASecondStyleWithTheSameSound) {
  stored("warm", "Warm");
  const Json doc = exportStyle(services(), "warm", false);
  const ImportedStyle got = importStyle(services(), doc, "ui");
  EXPECT_NE(got.style.id, "warm");
  EXPECT_EQ(got.style.name, "Warm");
  // The export already left tuneA4 out, so the import finds nothing to ignore.
  EXPECT_TRUE(got.ignored.empty());
  // Compares the resolved sound, since the stored parameters differ: the original still has its
  // tuneA4.
  EXPECT_EQ(store->resolved(*store->get(got.style.id)), store->resolved(*store->get("warm")));
}

TEST_F(StyleFilesTest, ConcurrentImportsOfOneNameGetTwoIds) {
  const Json doc{{"kind", "pemblo.style"}, {"format", 1}, {"modId", "alto"}, {"name", "Twin"}};
  std::string a, b;
  // Both threads ask for an id for the same name. Choosing a free id and storing the style must
  // happen as one step, or both could choose the same one and a style would be lost. Each thread
  // writes only its own string, and the strings are read after the joins.
  std::thread t1([&] { a = importStyle(services(), doc, "ui").style.id; });
  std::thread t2([&] { b = importStyle(services(), doc, "ui").style.id; });
  t1.join();
  t2.join();
  EXPECT_NE(a, b);
  EXPECT_EQ(store->all().size(), 2u);
}

}  // namespace
}  // namespace ondrel
