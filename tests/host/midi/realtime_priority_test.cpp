// The MIDI read thread's real-time priority: SCHED_FIFO where the system
// allows it, within RLIMIT_RTPRIO, else RealtimeKit's grant, else normal
// priority with the reasons.

#include "host/midi/realtime_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

namespace ondrel {
namespace {

// Stands in for the system's two sources of priority and notes each request in `asked`, so a test
// can check the order as well as the outcome. The callbacks from ways() hold `this`, so the object
// must stay in place while they are in use.
struct Ways {
  std::vector<int> allowedFifo;  // priorities the kernel grants
  int limit = 0;
  int rtkitGrants = 0;
  std::vector<std::string> asked;

  RealtimeWays ways() {
    return RealtimeWays{
        [this](int p) {
          asked.push_back("fifo " + std::to_string(p));
          for (int a : allowedFifo)
            if (a == p) return 0;
          return EPERM;
        },
        [this] { return limit; },
        [this](int wanted, std::string* why) {
          asked.push_back("rtkit " + std::to_string(wanted));
          // The reason is written only on a refusal; the last table row looks for this text in the
          // result.
          if (rtkitGrants == 0) *why = "RealtimeKit: not running";
          return rtkitGrants;
        }};
  }
};

TEST(RealtimePriority, TakesTheFirstWayThatGrantsIt) {
  struct Row {
    const char* what;
    std::vector<int> allowedFifo;
    int limit;
    int rtkitGrants;
    bool realtime;
    int priority;
    std::vector<std::string> asked;
  };
  // With a limit of 5, the refused request for 10 is followed by one for 5. With a limit of 0
  // there is no second SCHED_FIFO attempt, and RealtimeKit is asked for the full 10 but may grant
  // less, here 8.
  const Row rows[] = {
      {"privileged or within the limit", {10}, 0, 0, true, 10, {"fifo 10"}},
      {"a lower limit: the limit", {5}, 5, 0, true, 5, {"fifo 10", "fifo 5"}},
      {"no limit: RealtimeKit", {}, 0, 8, true, 8, {"fifo 10", "rtkit 10"}},
      {"nothing allows it", {}, 0, 0, false, 0, {"fifo 10", "rtkit 10"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ways w{row.allowedFifo, row.limit, row.rtkitGrants, {}};
    const RealtimeResult r = raiseToRealtime(10, w.ways());
    EXPECT_EQ(r.realtime, row.realtime);
    EXPECT_EQ(r.priority, row.priority);
    EXPECT_EQ(w.asked, row.asked);
    if (!row.realtime) {
      EXPECT_NE(r.why.find("SCHED_FIFO refused"), std::string::npos) << r.why;
      EXPECT_NE(r.why.find("RealtimeKit: not running"), std::string::npos) << r.why;
    }
  }
}

// Whatever this machine allows, the thread runs as the result says.
TEST(RealtimePriority, TheThreadRunsAsReported) {
  RealtimeResult r;
  int policy = -1;
  sched_param param{};
  // A thread of its own keeps the test runner's scheduling unchanged, and join() makes the three
  // results safe to read.
  std::thread([&] {
    r = raiseToRealtime(10);
    pthread_getschedparam(pthread_self(), &policy, &param);
  }).join();
  if (r.realtime) {
    // Linux may report the reset-on-fork flag inside the policy value, so it is masked out before
    // comparing.
    EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, r.priority);
  } else {
    EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
    EXPECT_FALSE(r.why.empty());
  }
}

}  // namespace
}  // namespace ondrel
