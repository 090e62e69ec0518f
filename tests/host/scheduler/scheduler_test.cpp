// The scheduler releases a timed event list on time, in order, as events of
// time 0; a new list replaces the old one, cancel drops what is pending, and a
// list that cannot be timed changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "engine/events/event_list.h"
#include "host/scheduler/scheduler.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// What the push function received, with the uptime of each arrival.
class Received {
 public:
  Scheduler::Push push() {
    return [this](const Ev& e) {
      const double at = Scheduler::uptime();
      std::lock_guard<std::mutex> lk(m_);
      events_.push_back(e);
      times_.push_back(at);
      cv_.notify_all();
    };
  }
  // Waits until `n` events have arrived (or a generous time has passed).
  bool waitFor(std::size_t n, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, limit, [&] { return events_.size() >= n; });
  }
  std::vector<Ev> events() {
    std::lock_guard<std::mutex> lk(m_);
    return events_;
  }
  std::vector<double> times() {
    std::lock_guard<std::mutex> lk(m_);
    return times_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Ev> events_;
  std::vector<double> times_;
};

Json entry(double t, const char* type, int a, int b) { return Json{{"t", t}, {"type", type}, {"a", a}, {"b", b}}; }

// Arrival times of one play of the list below, relative to just before play.
struct Timing {
  double first, second, third;
};

Timing playOnce() {
  Received got;
  Scheduler s(got.push());
  const double t0 = Scheduler::uptime();
  s.play(Json::array({entry(0.5, "cc", 2, 100), entry(0, "on", 60, 90), entry(0.5, "off", 60, 0)}));
  EXPECT_TRUE(s.busy());
  EXPECT_TRUE(got.waitFor(3));

  const auto events = got.events();
  const auto times = got.times();
  EXPECT_EQ(events.size(), 3u);
  if (events.size() != 3u) return {1, 1, 1};
  EXPECT_EQ(events[0], (Ev{0, EvKind::noteOn, 60, 90}));
  EXPECT_EQ(events[1], (Ev{0, EvKind::cc, 2, 100})) << "equal times keep their list order";
  EXPECT_EQ(events[2], (Ev{0, EvKind::noteOff, 60, 0}));
  EXPECT_GE(times[1] - t0, 0.5) << "never early";
  EXPECT_FALSE(s.busy());
  return {times[0] - t0, times[1] - t0, times[2] - t0};
}

TEST(Scheduler, ReleasesEventsOnTimeAndInListOrder) {
  // The first at the first tick, the other two together half a second later,
  // a few milliseconds late at most. A machine busy with other work may hold
  // the thread up once; a second or third run must then be on time.
  constexpr double kLate = 0.008;
  Timing t{};
  for (int attempt = 0; attempt < 3; ++attempt) {
    t = playOnce();
    if (t.first < kLate && t.second < 0.5 + kLate && t.third - t.second < 0.002) break;
  }
  EXPECT_LT(t.first, kLate);
  EXPECT_LT(t.second, 0.5 + kLate);
  EXPECT_LT(t.third - t.second, 0.002) << "released in the same tick";
}

TEST(Scheduler, ANewListReplacesWhatIsPending) {
  Received got;
  Scheduler s(got.push());
  s.play(Json::array({entry(0, "on", 60, 90), entry(0.15, "off", 60, 0), entry(0.2, "on", 61, 90)}));
  ASSERT_TRUE(got.waitFor(1));
  s.play(Json::array({entry(-1, "on", 70, 80), entry(0.1, "off", 70, 0)}));  // negative: due at once
  ASSERT_TRUE(got.waitFor(3));
  std::this_thread::sleep_for(150ms);  // past the old list's times

  const auto events = got.events();
  ASSERT_EQ(events.size(), 3u) << "the rest of the old phrase is never played";
  EXPECT_EQ(events[1].a, 70);
  EXPECT_EQ(events[2], (Ev{0, EvKind::noteOff, 70, 0}));
}

TEST(Scheduler, CancelAndBusy) {
  Received got;
  Scheduler s(got.push());
  EXPECT_FALSE(s.busy());
  s.play(Json::array());
  EXPECT_FALSE(s.busy()) << "an empty list leaves nothing pending";

  s.play(Json::array({entry(0.1, "on", 60, 90), entry(0.12, "off", 60, 0)}));
  EXPECT_TRUE(s.busy());
  s.cancel();
  EXPECT_FALSE(s.busy());
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(got.events().empty());
}

TEST(Scheduler, AListThatCannotBeTimedLeavesThePendingOnePlaying) {
  Received got;
  Scheduler s(got.push());
  s.play(Json::array({entry(0.05, "on", 60, 90)}));
  EXPECT_THROW(s.play(Json::array({entry(0, "on", 1, 1), entry(1e300, "off", 1, 0)})), EventListError);
  EXPECT_TRUE(s.busy());
  ASSERT_TRUE(got.waitFor(1));
  EXPECT_EQ(got.events(), (std::vector<Ev>{Ev{0, EvKind::noteOn, 60, 90}}));
}

}  // namespace
}  // namespace ondrel
