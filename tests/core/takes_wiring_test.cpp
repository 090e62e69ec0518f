// The controller's takes: built over its own services and folders, the
// shell's sharing hook reached through them, the user's Trash, the active
// style in a capture's settings, and a running capture ended at shutdown.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "common/desktop.h"
#include "common/json_read.h"
#include "core/app_core.h"
#include "core_fixture.h"
#include "takes/replay/replays.h"
#include "takes/takes.h"

namespace ondrel {
namespace {

using testing::CoreFixture;
namespace fs = std::filesystem;

// Stands in for the system's desktop and records what it is asked to show. It calls done before
// returning, so a test can look at the result without waiting.
struct FakeDesktop final : Desktop {
  std::vector<fs::path> opened;
  std::vector<std::vector<fs::path>> revealed;
  void open(const fs::path& file, Done done) override {
    opened.push_back(file);
    done("");
  }
  void reveal(const std::vector<fs::path>& files, Done done) override {
    revealed.push_back(files);
    done("");
  }
};

struct TakesFixture : CoreFixture {
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  fs::path recordings = data / "recordings";

  // Takes the fixture's usual services and replaces only the desktop, which the fixture also holds
  // so that a test can read the calls. The core is not started yet, so a test can set shareFiles
  // first.
  std::shared_ptr<AppCore> made() {
    CoreServices s = services();
    s.desktop = desktop;
    return AppCore::create(opts, std::move(s));
  }
  fs::path take(const std::string& name) {
    fs::create_directories(recordings);
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(recordings / name) << "RIFF";
    return recordings / name;
  }
};

struct Shared {
  std::vector<fs::path> files;
  // Kept optional so that "no anchor" differs from an empty one.
  std::optional<std::map<std::string, double>> rect;
};

TEST(TakesWiring, TheSharingHookSetBeforeStartGetsTheFilesAndTheNumericAnchor) {
  TakesFixture f;
  auto core = f.made();
  std::vector<Shared> shared;
  // The lambda refers to a local vector, so the hook must not be called once the test has ended;
  // shutdown() comes before that.
  core->shareFiles = [&](const std::vector<fs::path>& files, const std::optional<std::map<std::string, double>>& rect) {
    shared.push_back({files, rect});
  };
  core->start();
  const fs::path wav = f.take("a.wav");

  EXPECT_EQ(core->takes().files().shareTake("recording", "a.wav", Json{{"x", 10.5}, {"w", 3}})["ok"], true);
  EXPECT_EQ(core->takes().files().shareTake("recording", "a.wav", Json())["ok"], true);
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].files, std::vector<fs::path>{wav});
  // The integer 3 arrives as a double, and the map orders the keys, w before x. A null anchor
  // gives nullopt in the second call.
  EXPECT_EQ(shared[0].rect, (std::map<std::string, double>{{"w", 3}, {"x", 10.5}}));
  EXPECT_EQ(shared[1].rect, std::nullopt);
  core->shutdown();
}

TEST(TakesWiring, WithoutAHookSharingIsRefusedAndOpeningGoesToTheDesktop) {
  TakesFixture f;
  auto core = f.made();
  core->start();
  const fs::path wav = f.take("b.wav");
  // The refusal comes back as an error in the document, not as an exception. Opening does not
  // depend on the hook, so it still works.
  EXPECT_EQ(core->takes().files().shareTake("recording", "b.wav", Json())["error"], "không có cửa sổ để chia sẻ");
  EXPECT_EQ(core->takes().files().openTake("recording", "b.wav")["ok"], true);
  EXPECT_EQ(f.desktop->opened, std::vector<fs::path>{wav});
  core->shutdown();
}

TEST(TakesWiring, TrashedTakesGoToTheUsersTrashAndComeBack) {
  TakesFixture f;
  auto core = f.made();
  core->start();
  const fs::path wav = f.take("c.wav");
  ASSERT_EQ(core->takes().files().trashTake("recording", "c.wav", "api")["ok"], true);
  EXPECT_FALSE(fs::exists(wav));
  // The Trash lies under the fixture's temporary folder, so the test stays out of the real one.
  EXPECT_TRUE(fs::exists(f.tmp / "home/share/Trash/files/c.wav"));
  // Undo is given no file name: the core has to remember what was trashed and where it came from.
  ASSERT_EQ(core->takes().files().undoTrash("api")["ok"], true);
  EXPECT_TRUE(fs::exists(wav));
  core->shutdown();
}

TEST(TakesWiring, ACaptureNamesTheActiveStyleAndEndsWithTheProgram) {
  TakesFixture f;
  auto core = f.made();
  core->start();
  // Selected before the capture starts, since the capture's settings name the style that is
  // active.
  core->selectStyle("t1", "api");
  const Json started = core->takes().control().startCapture(std::string("run"), "api");
  ASSERT_EQ(started["ok"], true) << started;
  const auto settings = core->takes().captureSettings("run");
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["profile"], "t1");
  EXPECT_EQ((*settings)["mod"], "tenor");
  EXPECT_EQ(core->takes().control().captureJSON()["active"], true);

  core->shutdown();
  // takes() can still be asked after shutdown, because the test holds the core. Stopping now
  // reports false, as the capture has already ended.
  EXPECT_EQ(core->takes().control().captureJSON()["active"], false);
  EXPECT_EQ(core->takes().control().stopCapture("api")["ok"], false);
  // The capture's file stays on disk after shutdown has ended it.
  EXPECT_TRUE(fs::exists(f.recordings / "captures/run.midi.jsonl"));
  // Its replay folders are the controller's.
  EXPECT_EQ(core->replays().captureAudioPath("run.wav"), f.recordings / "captures/run.wav");
}

}  // namespace
}  // namespace ondrel
