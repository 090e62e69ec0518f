// The page's messages: what is stored in the user defaults, what is applied
// and when the menus are rebuilt, for accepted and ignored bodies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/read_file.h"
#include "shell/bridge/script_bridge.h"
#include "shell/defaults/user_defaults.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::TempDir;

// Feeds raw JSON message bodies to ScriptBridge and checks their effects together: the themes
// handed to the first callback, the calls of the second callback, and what a fresh UserDefaults
// reads from the same file. Each table row gets its own temporary folder, so nothing stored by one
// row reaches the next. The second test reads the defaults from inside the theme callback, which
// pins down that storing comes before applying.
struct BridgeRow {
  const char* body;
  const char* storedBefore;  // the file's text before; nullptr: no file
  std::vector<std::string> applied;
  int rebuilds;
  std::string themeAfter, langAfter;
};

TEST(ScriptBridge, AcceptsOnlyTheListedMembersAndValues) {
  const BridgeRow rows[] = {
      {R"({"theme": "light"})", nullptr, {"light"}, 0, "light", "vi"},
      {R"({"theme": "system"})", nullptr, {"system"}, 0, "system", "vi"},
      {R"({"theme": "light", "lang": "en"})", nullptr, {"light"}, 1, "light", "en"},
      {R"({"lang": "en", "theme": "dark"})", nullptr, {"dark"}, 1, "dark", "en"},
      {R"({"lang": "vi"})", nullptr, {}, 0, "dark", "vi"},                        // already vi
      {R"({"lang": "vi"})", R"({"lang": "fr"})", {}, 0, "dark", "vi"},           // "fr" reads as vi
      {R"({"lang": "vi"})", R"({"lang": "en"})", {}, 1, "dark", "vi"},
      {R"({"lang": "en"})", R"({"lang": "en"})", {}, 0, "dark", "en"},
      {R"({"theme": "blue"})", R"({"theme": "light"})", {}, 0, "light", "vi"},
      {R"({"theme": 1, "lang": ["en"]})", nullptr, {}, 0, "dark", "vi"},
      {R"({"lang": "EN"})", nullptr, {}, 0, "dark", "vi"},
      {R"(["theme", "light"])", nullptr, {}, 0, "dark", "vi"},
      {R"("light")", nullptr, {}, 0, "dark", "vi"},
      {R"({"theme": "light")", nullptr, {}, 0, "dark", "vi"},
      {R"({"other": true})", nullptr, {}, 0, "dark", "vi"},
  };
  for (const BridgeRow& r : rows) {
    TempDir dir;
    const auto file = UserDefaults::fileIn(dir.path());
    // Written before UserDefaults is constructed on the path, so the stored text is in place
    // whenever it is read; a null entry leaves the folder empty.
    if (r.storedBefore) dir.write(file.filename().string(), r.storedBefore);
    UserDefaults defaults(file);
    std::vector<std::string> applied;
    int rebuilds = 0;
    std::string langAtRebuild;
    ScriptBridge bridge(defaults, {[&](const std::string& t) { applied.push_back(t); },
                                   [&] {
                                     ++rebuilds;
                                     // Read inside the callback on purpose: a check after
                                     // receive() would also pass if the language were stored after
                                     // the rebuild.
                                     langAtRebuild = defaults.lang();
                                   }});
    bridge.receive(r.body);
    EXPECT_EQ(applied, r.applied) << r.body;
    EXPECT_EQ(rebuilds, r.rebuilds) << r.body;
    if (rebuilds) {
      EXPECT_EQ(langAtRebuild, r.langAfter) << "the menus are rebuilt after the language is stored";
    }
    // What a later run reads.
    UserDefaults reread(file);
    // A second object on the same path shows what reached the disk, where `defaults` could also
    // answer from memory.
    EXPECT_EQ(reread.theme(), r.themeAfter) << r.body;
    EXPECT_EQ(reread.lang(), r.langAfter) << r.body;
    // Covers accepted values that change nothing as well as refused ones: with "fr" stored and
    // "vi" sent, the file must still say "fr" and not be rewritten.
    if (r.applied.empty() && r.rebuilds == 0) {
      EXPECT_EQ(readFile(file), r.storedBefore ? std::optional<std::string>(r.storedBefore) : std::nullopt)
          << "an ignored message writes nothing: " << r.body;
    }
  }
}

TEST(ScriptBridge, StoresTheThemeBeforeApplyingIt) {
  TempDir dir;
  UserDefaults defaults(UserDefaults::fileIn(dir.path()));
  std::string seen;
  ScriptBridge bridge(defaults, {[&](const std::string&) { seen = defaults.theme(); }, {}});
  bridge.receive(R"({"theme": "system"})");
  EXPECT_EQ(seen, "system");
}

}  // namespace
}  // namespace ondrel
