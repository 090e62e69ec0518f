/*
 * Drives a change log through repeated, unrelated and numerous additions and reads it back by id,
 * then checks the JSON helpers for times, rounded numbers and broken text. The log runs on two
 * clocks the test holds, so gaps between additions are exact and nothing sleeps.
 */
#include "common/json_read.h"
#include "model/change_log.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "model/json_format.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

// A log on a clock the test moves.
struct TestLog {
  std::chrono::steady_clock::time_point steady{};
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::from_time_t(1709622489);  // 2024-03-05T07:08:09Z
  // The lambdas read the clocks through this, so a TestLog must stay where it was built: the log
  // in a copy would still read the first object's clocks.
  ChangeLog log{ChangeLog::Clock{[this] { return steady; }, [this] { return wall; }}};

  void wait(std::chrono::milliseconds d) {
    steady += d;
    wall += d;
  }
};

TEST(ChangeLog, EmptyLog) {
  ChangeLog log;
  EXPECT_EQ(log.since(0), (Json{{"last", 0}, {"entries", Json::array()}}));
}

TEST(ChangeLog, QuickRepeatsOfOneChangeMerge) {
  TestLog t;
  t.log.add("ui", "volume", "a");
  t.wait(1500ms);
  t.log.add("ui", "volume", "b");
  // The gaps are 1.5 s and 1.9 s, 3.4 s in all, and still give one entry: the window runs from the
  // latest repeat, not from the first. A gap of exactly 2 s, below, is too long.
  t.wait(1900ms);
  t.log.add("ui", "volume", "c");
  const Json merged = t.log.since(0);
  ASSERT_EQ(merged["entries"].size(), 1u);
  EXPECT_EQ(merged["entries"][0]["id"], 1);
  EXPECT_EQ(merged["entries"][0]["what"], "c");
  EXPECT_EQ(merged["entries"][0]["time"], "2024-03-05T07:08:12Z");  // moved with the merge
  EXPECT_EQ(merged["last"], 1);

  t.wait(2000ms);
  t.log.add("ui", "volume", "d");
  EXPECT_EQ(t.log.since(0)["entries"].size(), 2u);
  EXPECT_EQ(t.log.since(1)["entries"][0]["what"], "d");
}

TEST(ChangeLog, OtherSourcesAndOneOffLinesNeverMerge) {
  TestLog t;
  t.log.add("ui", "volume", "a");
  t.log.add("agent", "volume", "a");
  // An empty second argument keeps a line apart even from an equal one added at the same instant.
  t.log.add("app", "", "x");
  t.log.add("app", "", "x");
  t.log.add("ui", "reverb", "r");
  const Json doc = t.log.since(0);
  ASSERT_EQ(doc["entries"].size(), 5u);
  EXPECT_EQ(doc["last"], 5);
  EXPECT_EQ(doc["entries"][1], (Json{{"id", 2}, {"time", "2024-03-05T07:08:09Z"}, {"source", "agent"}, {"what", "a"}}));
}

TEST(ChangeLog, KeepsTheNewest400) {
  TestLog t;
  for (int i = 1; i <= 405; ++i) t.log.add("app", "", "line " + std::to_string(i));
  // Entries 1 to 5 have been dropped, so asking after 0 or after 2 gives the same ids, 6 to 405.
  for (std::int64_t after : {0, 2}) {
    const Json doc = t.log.since(after);
    EXPECT_EQ(doc["last"], 405);
    ASSERT_EQ(doc["entries"].size(), 400u);
    EXPECT_EQ(doc["entries"].front()["id"], 6);
    EXPECT_EQ(doc["entries"].back()["id"], 405);
  }
  EXPECT_EQ(t.log.since(400)["entries"].size(), 5u);
}

TEST(JsonFormat, Iso8601) {
  using std::chrono::system_clock;
  EXPECT_EQ(iso8601(system_clock::from_time_t(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso8601(system_clock::from_time_t(1709622489) + 999ms), "2024-03-05T07:08:09Z");
  EXPECT_EQ(iso8601(system_clock::from_time_t(951782400)), "2000-02-29T00:00:00Z");
  EXPECT_EQ(iso8601(system_clock::from_time_t(-1)), "1969-12-31T23:59:59Z");
}

TEST(JsonFormat, Jnum) {
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round away from zero: 2.25 at scale 10 is 22.5, then 23, then 2.3. NaN and the
  // infinities become 0. 1e306 * 1000 overflows a double, so that value must come back unchanged.
  struct Row {
    double x, scale, want;
  } rows[] = {
      {1.23456, 1000, 1.235}, {-1.2345, 1000, -1.235}, {2.25, 10, 2.3},  {-2.25, 10, -2.3},
      {0.0005, 1000, 0.001},  {7, 1000, 7},            {NAN, 1000, 0},   {-inf, 1000, 0},
      {inf, 10, 0},           {1e306, 1000, 1e306},    {-1e306, 1000, -1e306},
  };
  for (const Row& r : rows) EXPECT_EQ(jnum(r.x, r.scale), r.want) << r.x << " / " << r.scale;
}

TEST(JsonFormat, PrettyJsonSortsIndentsAndReplacesBrokenText) {
  Json doc{{"b", 1}, {"a", std::string("x\xff")}};
  EXPECT_EQ(prettyJson(doc), "{\n  \"a\": \"x\xef\xbf\xbd\",\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace ondrel
