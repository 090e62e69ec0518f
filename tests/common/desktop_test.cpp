/*
 * Tests opening and revealing files through GioDesktop, with a fake file manager on the fixture's
 * session bus and a launcher function that only records what it is given. A request starts on the
 * test thread, but its effects appear once spinUntil or spinFor runs the main context. URIs then
 * land in the fake's calls or in launched, and the answer in outcomes, where an empty string means
 * success and other text is the reason for a refusal.
 */
#include "common/desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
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

// Members are destroyed in reverse order, so the queue goes before the bus. The launch and done
// callbacks capture this, so a GioDesktop made here must not be used after the fixture is gone.
class DesktopTest : public ::testing::Test {
 protected:
  testing::SessionBus bus;
  GlibMainQueue main;
  std::vector<std::string> launched;
  std::string refusal;  // what the launcher answers; empty: it launches
  std::vector<std::string> outcomes;
  Desktop::Done done = [this](const std::string& why) { outcomes.push_back(why); };

  GioDesktop desktop(std::chrono::milliseconds timeout = 3000ms) {
    GioDesktop::Options o;
    o.busAddress = bus.address();
    o.timeout = timeout;
    o.launch = [this](const std::string& uri, std::string& why) {
      launched.push_back(uri);
      why = refusal;
      return refusal.empty();
    };
    // Returned as a temporary, so it is built directly in the caller's variable without a copy or
    // move.
    return GioDesktop(main, o);
  }
};

TEST_F(DesktopTest, RevealAsksTheFileManager) {
  FakeFileManager fm(bus.address(), true);
  GioDesktop d = desktop();
  d.reveal({"/music/Bản thu 1.wav", "/music/a#b.midi.jsonl"}, done);
  ASSERT_TRUE(spinUntil([&] { return !fm.calls.empty(); }));
  // Each UTF-8 byte outside the allowed set is escaped, so ả becomes %E1%BA%A3. An unescaped #
  // would start a fragment and cut the path short.
  EXPECT_EQ(fm.calls[0], (std::vector<std::string>{"file:///music/B%E1%BA%A3n%20thu%201.wav",
                                                   "file:///music/a%23b.midi.jsonl"}));
  // Runs on for a while so that a late launch of the folder or a second answer would be noticed.
  spinFor(100ms);
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(outcomes, std::vector<std::string>{""});
}

TEST_F(DesktopTest, WithoutAFileManagerTheFolderOpens) {
  GioDesktop d = desktop();
  d.reveal({"/music/take one.wav"}, done);
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  // The fallback opens the folder that holds the file, not the file itself.
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music"}));
}

TEST_F(DesktopTest, ASilentFileManagerTimesOutIntoTheFolder) {
  FakeFileManager fm(bus.address(), false);
  GioDesktop d = desktop(200ms);
  d.reveal({"/music/x.wav"}, done);
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  // The request did reach the file manager, once; the folder opens because no reply came within
  // 200 ms.
  EXPECT_EQ(fm.calls.size(), 1u);
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music"}));
}

TEST_F(DesktopTest, OpenRunsOnTheMainThreadWithTheFilesURI) {
  GioDesktop d = desktop();
  d.open("/music/a b.wav", done);
  EXPECT_TRUE(launched.empty());  // posted, not run inside open
  ASSERT_TRUE(spinUntil([&] { return !launched.empty(); }));
  EXPECT_EQ(launched, (std::vector<std::string>{"file:///music/a%20b.wav"}));
}

// With no program for the kind, every way of opening says why, once.
TEST_F(DesktopTest, WithNoHandlerEachOpenAnswersWhy) {
  refusal = "No application is registered as handling this file";
  struct Row {
    const char* what;
    bool fileManager;
    std::function<void(GioDesktop&)> start;
  };
  const std::vector<Row> rows{
      {"open a file", false, [&](GioDesktop& d) { d.open("/music/a.wav", done); }},
      {"open a folder", false, [&](GioDesktop& d) { d.open("/music", done); }},
      {"reveal without a file manager", false, [&](GioDesktop& d) { d.reveal({"/music/a.wav"}, done); }},
      {"reveal with a silent file manager", true, [&](GioDesktop& d) { d.reveal({"/music/a.wav"}, done); }},
  };
  for (const Row& row : rows) {
    outcomes.clear();
    std::optional<FakeFileManager> fm;
    // The fake lives for one pass of the loop, so the next row starts without a file manager on
    // the bus. It is declared before the desktop and therefore outlives it.
    if (row.fileManager) fm.emplace(bus.address(), false);
    GioDesktop d = desktop(200ms);
    row.start(d);
    ASSERT_TRUE(spinUntil([&] { return !outcomes.empty(); })) << row.what;
    // Gives a duplicate answer time to arrive, as when both the timeout and the fallback would
    // report; exactly one is allowed.
    spinFor(50ms);
    EXPECT_EQ(outcomes, std::vector<std::string>{refusal}) << row.what;
  }
}

// A caller off the main thread waits for the answer.
TEST_F(DesktopTest, AwaitingAnOpenGivesItsOutcome) {
  refusal = "no handler";
  GioDesktop d = desktop();
  std::string why = "unset";
  // awaitDesktop blocks the thread that calls it, so it gets a thread of its own while this one
  // spins the queue that delivers the answer.
  std::thread caller([&] { why = awaitDesktop([&](Desktop::Done answer) { d.open("/music/a.wav", answer); }); });
  ASSERT_TRUE(spinUntil([&] { return why != "unset"; }));
  caller.join();
  EXPECT_EQ(why, "no handler");
  // No answer at all within the limit is a failure too.
  EXPECT_EQ(awaitDesktop([](Desktop::Done) {}, 10ms), "chương trình đang đóng");
  // Keeping the callback alive leaves the answer open until the 10 ms run out. The call above
  // drops its callback instead, and gets a different message.
  Desktop::Done kept;
  EXPECT_EQ(awaitDesktop([&](Desktop::Done answer) { kept = answer; }, 10ms), "hệ thống không trả lời");
}

TEST(FileURI, OnlyAbsolutePaths) {
  EXPECT_EQ(fileURI("/a/ü ?.wav"), "file:///a/%C3%BC%20%3F.wav");
  EXPECT_EQ(fileURI("relative.wav"), "");
}

}  // namespace
}  // namespace ondrel
