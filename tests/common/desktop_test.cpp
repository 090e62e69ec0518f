#include "common/desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/main_queue.h"
#include "support/fake_file_manager.h"
#include "support/session_bus.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

using testing::FakeFileManager;
using testing::spinUntil;

// Runs the default main context a little longer, for things that must not happen.
void spinFor(std::chrono::milliseconds d) { spinUntil([] { return false; }, d); }

class DesktopTest : public ::testing::Test {
 protected:
  testing::SessionBus bus;
  GlibMainQueue main;
  std::vector<std::string> launched;

  GioDesktop desktop(std::chrono::milliseconds timeout = 3000ms) {
    GioDesktop::Options o;
    o.busAddress = bus.address();
    o.timeout = timeout;
    o.launch = [this](const std::string& uri, std::string&) {
      launched.push_back(uri);
      return true;
    };
    return GioDesktop(main, o);
  }
};

TEST_F(DesktopTest, RevealAsksTheFileManager) {
  FakeFileManager fm(bus.address(), true);
  GioDesktop d = desktop();
  d.reveal({"/music/Bản thu 1.wav", "/music/a#b.midi.jsonl"});
  ASSERT_TRUE(spinUntil([&] { return !fm.calls.empty(); }));
  EXPECT_EQ(fm.calls[0], (std::vector<std::string>{"file:///music/B%E1%BA%A3n%20thu%201.wav",
                                                   "file:///music/a%23b.midi.jsonl"}));
  spinFor(100ms);
  EXPECT_TRUE(launched.empty());
}

TEST_F(DesktopTest, WithoutAFileManagerTheFolderOpens) {
  GioDesktop d = desktop();
  d.reveal({"/music/take one.wav"});
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music"}));
}

TEST_F(DesktopTest, ASilentFileManagerTimesOutIntoTheFolder) {
  FakeFileManager fm(bus.address(), false);
  GioDesktop d = desktop(200ms);
  d.reveal({"/music/x.wav"});
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  EXPECT_EQ(fm.calls.size(), 1u);
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music"}));
}

TEST_F(DesktopTest, OpenRunsOnTheMainThreadWithTheFilesURI) {
  GioDesktop d = desktop();
  d.open("/music/a b.wav");
  EXPECT_TRUE(launched.empty());  // posted, not run inside open
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music/a%20b.wav"}));
}

TEST(FileURI, OnlyAbsolutePaths) {
  EXPECT_EQ(fileURI("/a/ü ?.wav"), "file:///a/%C3%BC%20%3F.wav");
  EXPECT_EQ(fileURI("relative.wav"), "");
}

}  // namespace
}  // namespace ondrel
