#include "engine/events/event_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace ondrel {
namespace {

Ev cc(std::int64_t t, std::int64_t value) { return Ev{t, EvKind::cc, 2, value}; }

std::vector<Ev> drain(EventQueue& q, std::int64_t upTo) {
  std::vector<Ev> out;
  while (auto e = q.pop(upTo)) out.push_back(*e);
  return out;
}

TEST(EventQueue, SmallCapacityIsRaisedTo16AndOneSlotStaysFree) {
  EventQueue q(4);
  EXPECT_EQ(q.capacity(), 16);
  for (int i = 0; i < 15; ++i) q.push(cc(0, i));
  EXPECT_EQ(q.dropped(), 0);
  q.push(cc(0, 99));
  EXPECT_EQ(q.dropped(), 1);

  // The stored events stay; the newest one was lost.
  ASSERT_EQ(q.pop(0)->b, 0);
  q.push(cc(0, 100));  // room again after one pop
  EXPECT_EQ(q.dropped(), 1);
  q.push(cc(0, 101));
  EXPECT_EQ(q.dropped(), 2);

  std::vector<std::int64_t> values;
  for (const Ev& e : drain(q, 0)) values.push_back(e.b);
  std::vector<std::int64_t> expected;
  for (int i = 1; i < 15; ++i) expected.push_back(i);
  expected.push_back(100);
  EXPECT_EQ(values, expected);
}

TEST(EventQueue, DefaultCapacityHolds8191Events) {
  EventQueue q;
  EXPECT_EQ(q.capacity(), 8192);
  for (int i = 0; i < 8192; ++i) q.push(cc(0, 1));
  EXPECT_EQ(q.dropped(), 1);
  EXPECT_EQ(drain(q, 0).size(), 8191u);
}

TEST(EventQueue, OnlyTheHeadIsExamined) {
  EventQueue q;
  q.push(cc(150, 1));
  q.push(cc(50, 2));
  EXPECT_FALSE(q.pop(100)) << "the event at 50 waits behind the one at 150";
  EXPECT_FALSE(q.pop(149));
  auto first = q.pop(150);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->b, 1);
  EXPECT_EQ(q.pop(150)->b, 2);
  EXPECT_FALSE(q.pop(1'000'000));
}

// pop looks at the head's time before it takes the lock: every change of
// the head (a push into an empty ring, a pop, events put in front) must show
// there.
TEST(EventQueue, TheHeadTimeFollowsEveryChangeOfTheHead) {
  EventQueue q;
  EXPECT_FALSE(q.pop(INT64_MAX - 1));
  q.push(cc(10, 1));
  EXPECT_FALSE(q.pop(9));
  EXPECT_EQ(q.pop(10)->b, 1);
  q.push(cc(20, 2));  // into the emptied ring
  EXPECT_FALSE(q.pop(19));
  EXPECT_EQ(q.pop(20)->b, 2);

  q.push(cc(1000, 3));
  const Ev front[] = {cc(0, 4), cc(0, 5)};
  ASSERT_TRUE(q.tryPushFront(front));
  EXPECT_EQ(q.pop(16)->b, 4);
  EXPECT_EQ(q.pop(16)->b, 5);
  EXPECT_FALSE(q.pop(999));
  EXPECT_EQ(q.pop(1000)->b, 3);

  ASSERT_TRUE(q.tryPushFront(front));  // into an empty ring
  EXPECT_EQ(drain(q, 0).size(), 2u);
  q.push(cc(300, 7));
  q.push(cc(40, 8));  // waits behind the later head, then is due on its own time
  EXPECT_EQ(q.pop(300)->b, 7);
  EXPECT_EQ(q.pop(40)->b, 8);
  q.push(cc(INT64_MAX, 6));  // the latest time there is is still due at that time
  EXPECT_EQ(q.pop(INT64_MAX)->b, 6);
}

TEST(EventQueue, ImmediateAndPastEventsAreAlwaysDue) {
  EventQueue q;
  q.push(cc(0, 1));
  q.push(cc(-500, 2));
  EXPECT_EQ(q.pop(0)->b, 1);
  EXPECT_EQ(q.pop(0)->b, 2);
}

TEST(EventQueue, OrderSurvivesManyTripsAroundTheRing) {
  EventQueue q(16);
  std::int64_t next = 0, expect = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 11; ++i) q.push(Ev{next++, EvKind::noteOn, 60, 100});
    for (const Ev& e : drain(q, INT64_MAX)) EXPECT_EQ(e.t, expect++);
  }
  EXPECT_EQ(expect, next);
  EXPECT_EQ(q.dropped(), 0);
}

TEST(EventQueue, OperandsAreSaturatedIntoMidiRanges) {
  struct Case {
    Ev in;
    std::int64_t a, b;
  };
  const Case cases[] = {
      {{0, EvKind::noteOn, 1'000'000'000'000, 300}, 127, 127},
      {{0, EvKind::noteOff, -5, -1}, 0, 0},
      {{0, EvKind::cc, 2, 64}, 2, 64},
      {{0, EvKind::bend, 7, 20000}, 7, 16383},
      {{0, EvKind::bend, 0, -3}, 0, 0},
      {{0, EvKind::bend, 0, 8192}, 0, 8192},
      {{0, EvKind::program, INT64_MAX, INT64_MIN}, 127, 0},
      {{0, EvKind::pressure, 128, 0}, 127, 0},
  };
  EventQueue q;
  for (const Case& c : cases) q.push(c.in);
  for (const Case& c : cases) {
    auto e = q.pop(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, c.in.kind);
    EXPECT_EQ(e->a, c.a);
    EXPECT_EQ(e->b, c.b);
  }
}

// The render thread's inbox: each event at its own time, after the ring's
// due events, in the order it came; a full inbox drops and counts.
TEST(EventQueue, TheInboxServesEachEventAtItsOwnTimeAfterTheRing) {
  EventQueue q;
  q.pushNow(cc(100, 1));
  q.pushNow(cc(140, 2));
  q.pushNow(cc(120, 3));  // earlier than the last: keeps its place, due with it
  q.push(cc(0, 4));
  EXPECT_EQ(q.pop(99)->b, 4) << "the ring's due event first";
  EXPECT_FALSE(q.pop(99)) << "the inbox's first event is not due yet";
  EXPECT_EQ(q.pop(100)->b, 1);
  EXPECT_FALSE(q.pop(139));
  EXPECT_EQ(q.pop(140)->b, 2);
  EXPECT_EQ(q.pop(140)->b, 3);
  EXPECT_EQ(q.inboxSize(), 0u);

  for (std::size_t i = 0; i < EventQueue::kInboxCapacity + 3; ++i) q.pushNow(cc(7, 5));
  EXPECT_EQ(q.dropped(), 3);
  EXPECT_EQ(drain(q, 7).size(), EventQueue::kInboxCapacity);
  q.pushNow(Ev{8, EvKind::bend, 0, 99999});  // room again once emptied; operands saturated
  EXPECT_EQ(q.pop(8)->b, 16383);
}

TEST(EventQueue, DroppedCountCanBeReset) {
  EventQueue q(16);
  for (int i = 0; i < 20; ++i) q.push(cc(0, 0));
  EXPECT_EQ(q.dropped(), 5);
  q.setDropped(0);
  EXPECT_EQ(q.dropped(), 0);
}

TEST(EvKind, RawValuesAndNames) {
  EXPECT_EQ(evKindFromRaw(0), EvKind::noteOn);
  EXPECT_EQ(evKindFromRaw(5), EvKind::program);
  EXPECT_FALSE(evKindFromRaw(6));
  EXPECT_FALSE(evKindFromRaw(-1));
  const char* names[] = {"on", "off", "cc", "bend", "at", "pc"};
  for (int raw = 0; raw < 6; ++raw) {
    EXPECT_EQ(evKindName(*evKindFromRaw(raw)), names[raw]);
    EXPECT_EQ(evKindFromName(names[raw]), evKindFromRaw(raw));
  }
  EXPECT_FALSE(evKindFromName("noteOn"));
  EXPECT_FALSE(evKindFromName("ON"));
}

}  // namespace
}  // namespace ondrel
