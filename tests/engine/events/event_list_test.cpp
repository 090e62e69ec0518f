/*
 * Pins how a JSON list of timed objects turns into sorted engine events, from memory through
 * toEvents or from disk through loadEvents, and how evToDict writes an event back. Odd fields are
 * tolerated: they fall back to defaults or saturate. A time that does not fit a sample count, or
 * an entry that is no object, instead fails the whole list with EventListError. The file tests use
 * toEvents on the same text as their reference, so both paths must agree in results and in error
 * messages.
 */
#include "common/json_read.h"
#include "engine/events/event_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>

#include "support/temp_dir.h"

namespace ondrel {
namespace {

using ::testing::HasSubstr;

Json parse(const char* text) { return Json::parse(text); }

TEST(ToEvents, EmptyListGivesNoEventsAndZero) {
  EventList r = toEvents(Json::array(), 48000);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.seconds, 0.0);
}

TEST(ToEvents, OnlyShortNamesAreKinds) {
  EventList r = toEvents(parse(R"([{"t": 0.5, "type": "noteOn", "a": 60}])"), 48000);
  ASSERT_EQ(r.events.size(), 1u);
  // The JSON spelling is "on"; the enumerator's name is unknown here and falls back to cc. The
  // time is 0.5 * 48000 = 24000, and the absent b reads as 0.
  EXPECT_EQ(r.events[0], (Ev{24000, EvKind::cc, 60, 0}));
  EXPECT_EQ(r.seconds, 0.5);
}

TEST(ToEvents, ReadsEveryKindAndLenientFields) {
  // At 1000 samples per second a t of 0.001 is sample 1, so the expected times can be read off the
  // input.
  EventList r = toEvents(parse(R"([
      {"t": 0.001, "type": "on", "a": 60, "b": 100},
      {"t": 0.002, "type": "off", "a": 60.9},
      {"t": 0.003, "type": "cc", "a": 2, "b": 64, "extra": "ignored"},
      {"t": 0.004, "type": "bend", "b": 16383},
      {"t": 0.005, "type": "at", "a": 77},
      {"t": 0.006, "type": "pc", "a": 5},
      {"t": "soon", "type": 3, "a": "60", "b": null},
      {"type": "On"}
    ])"), 1000);
  // The last two inputs lead because their time is 0, and they keep their input order between
  // themselves. The operand 60.9 loses its fraction and becomes 60.
  const std::vector<Ev> expected = {
      {0, EvKind::cc, 0, 0},  // t not a number: 0; type not a string: cc; operands not numbers: 0
      {0, EvKind::cc, 0, 0},  // no t; "On" is not a kind
      {1, EvKind::noteOn, 60, 100},
      {2, EvKind::noteOff, 60, 0},
      {3, EvKind::cc, 2, 64},
      {4, EvKind::bend, 0, 16383},
      {5, EvKind::pressure, 77, 0},
      {6, EvKind::program, 5, 0},
  };
  EXPECT_EQ(r.events, expected);
  EXPECT_DOUBLE_EQ(r.seconds, 0.006);
}

TEST(ToEvents, TimesTruncateTowardZero) {
  EventList r = toEvents(parse(R"([{"t": 0.0015}, {"t": -0.0015}, {"t": -2.5}])"), 1000);
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0].t, -2500);
  // -0.0015 * 1000 is -1.5, which truncates to -1; rounding down would give -2.
  EXPECT_EQ(r.events[1].t, -1);
  EXPECT_EQ(r.events[2].t, 1);
  // The length keeps the time as read, not the truncated sample 1, which would be 0.001.
  EXPECT_EQ(r.seconds, 0.0015);
}

TEST(ToEvents, AllNegativeTimesGiveZeroAsLargest) {
  EXPECT_EQ(toEvents(parse(R"([{"t": -1}, {"t": -0.5}])"), 48000).seconds, 0.0);
}

TEST(ToEvents, SortIsStableForEqualTimes) {
  for (bool noteFirst : {true, false}) {
    Json on = {{"t", 1.0}, {"type", "on"}, {"a", 60}, {"b", 90}};
    Json cc = {{"t", 1.0}, {"type", "cc"}, {"a", 2}, {"b", 80}};
    Json later = {{"t", 2.0}, {"type", "off"}, {"a", 60}};
    // The latest event goes in first, so the sort has work to do. Trying the two equal times in
    // both orders rules out a tie-break by kind, which could pass one order but not both.
    Json list = Json::array({later, noteFirst ? on : cc, noteFirst ? cc : on});
    EventList r = toEvents(list, 48000);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].kind, noteFirst ? EvKind::noteOn : EvKind::cc);
    EXPECT_EQ(r.events[1].kind, noteFirst ? EvKind::cc : EvKind::noteOn);
    EXPECT_EQ(r.events[2].kind, EvKind::noteOff);
    EXPECT_EQ(r.seconds, 2.0);
  }
}

TEST(ToEvents, OperandsOfAnySizeSaturateIntoMidiRanges) {
  // Operands clamp to 0..127, and the b of a bend to 0..16383. The integers are the ends of the
  // unsigned and signed 64-bit ranges: 18446744073709551615 squeezed into a signed value would
  // read as -1 and clamp to 0 instead of 127.
  EventList r = toEvents(parse(R"([
      {"type": "on", "a": 1e300, "b": -1e300},
      {"type": "cc", "a": 18446744073709551615, "b": -9223372036854775808},
      {"type": "bend", "a": 3, "b": 1e9},
      {"type": "pc", "a": 300.7}
    ])"), 48000);
  ASSERT_EQ(r.events.size(), 4u);
  EXPECT_EQ(r.events[0], (Ev{0, EvKind::noteOn, 127, 0}));
  EXPECT_EQ(r.events[1], (Ev{0, EvKind::cc, 127, 0}));
  EXPECT_EQ(r.events[2], (Ev{0, EvKind::bend, 3, 16383}));
  EXPECT_EQ(r.events[3], (Ev{0, EvKind::program, 127, 0}));
}

TEST(ToEvents, RejectsTheWholeListForAnUnusableTime) {
  struct Case {
    Json list;
    double sr;
    // Part of the message that gives the entry's position in the input, counted from 1.
    const char* where;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity and NaN have no JSON spelling, so those lists are built directly instead of parsed.
  // In the last case the time is fine but the rate makes the product infinite.
  const Case cases[] = {
      {parse(R"([{"t": 0}, {"t": 1e300}])"), 48000, "thứ 2"},
      {parse(R"([{"t": 2e14}])"), 48000, "thứ 1"},  // 9.6e18 samples: beyond int64
      {Json::array({Json{{"t", 0.1}}, Json{{"t", 0.2}}, Json{{"t", inf}}}), 48000, "thứ 3"},
      {Json::array({Json{{"t", std::nan("")}}}), 48000, "thứ 1"},
      {parse(R"([{"t": 1}])"), inf, "thứ 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.dump());
    try {
      toEvents(c.list, c.sr);
      ADD_FAILURE() << "accepted";
    } catch (const EventListError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.where));
    }
  }
  // The largest representable times still pass.
  EXPECT_EQ(toEvents(parse(R"([{"t": 1.9e14}])"), 48000).events[0].t, 9120000000000000000);
  EXPECT_EQ(toEvents(parse(R"([{"t": -1.9e14}])"), 48000).events[0].t, -9120000000000000000);
}

TEST(ToEvents, RejectsWhatIsNotAListOfObjects) {
  EXPECT_THROW(toEvents(parse(R"({"t": 1})"), 48000), EventListError);
  // One stray entry rejects the list even though the entry before it is good.
  EXPECT_THROW(toEvents(parse(R"([{"t": 1}, 5])"), 48000), EventListError);
}

TEST(EvToDict, NamesKindsAndRoundsTimeToATenthOfAMillisecond) {
  // The time comes from the second argument, in seconds; the event's own 999 samples are ignored.
  // 1.23456 becomes 1.2346. Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(evToDict(Ev{999, EvKind::pressure, 80, 0}, 1.23456).dump(), R"({"t":1.2346,"type":"at","a":80,"b":0})");
  EXPECT_EQ(evToDict(Ev{0, EvKind::program, 3, 0}, -1.23456).dump(), R"({"t":-1.2346,"type":"pc","a":3,"b":0})");
  EXPECT_EQ(evToDict(Ev{0, EvKind::noteOn, 60, 100}, 0.00005)["t"], 0.0001);  // half away from zero
}

TEST(EvToDict, ListRoundTripsThroughToEvents) {
  const std::vector<Ev> events = {{0, EvKind::noteOn, 60, 100}, {0, EvKind::cc, 2, 90}, {0, EvKind::bend, 0, 8192},
                                  {0, EvKind::pressure, 10, 0}, {0, EvKind::program, 4, 0}, {0, EvKind::noteOff, 60, 0}};
  OrderedJson list = OrderedJson::array();
  // Steps of 0.25 s pass unchanged through the rounding to 0.1 ms, so the trip back can be
  // compared exactly. At 1000 samples per second entry 3, at 0.75 s, returns as sample 750.
  for (std::size_t i = 0; i < events.size(); ++i) list.push_back(evToDict(events[i], 0.25 * static_cast<double>(i)));
  EventList r = toEvents(list, 1000);
  ASSERT_EQ(r.events.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    Ev expected = events[i];
    expected.t = static_cast<std::int64_t>(250 * i);
    EXPECT_EQ(r.events[i], expected);
  }
  EXPECT_EQ(r.seconds, 1.25);
}

TEST(LoadEvents, ReadsAFileAndReportsBadOnes) {
  testing::TempDir tmp;
  EventList r = loadEvents(tmp.write("ok.json", R"([{"t": 0.25, "type": "on", "a": 62, "b": 70}])"), 48000);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0], (Ev{12000, EvKind::noteOn, 62, 70}));

  struct Case {
    std::string file;
    const char* content;  // nullptr: no such file
    const char* message;
  };
  const Case cases[] = {
      {"missing.json", nullptr, "không đọc được"},
      {"broken.json", "[{\"t\": 1", "không phải JSON"},
      {"object.json", "{\"t\": 1}", "mảng các đối tượng"},
      {"mixed.json", "[{\"t\": 1}, 2]", "mảng các đối tượng"},
      {"badtime.json", "[{\"t\": 1e300}]", "thứ 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Without content the path is just named and nothing is created, so the load meets a missing
    // file.
    const auto path = c.content ? tmp.write(c.file, c.content) : tmp / c.file;
    try {
      loadEvents(path, 48000);
      ADD_FAILURE() << "accepted";
    } catch (const EventListError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  EXPECT_THROW(loadEvents(tmp.path(), 48000), EventListError) << "a folder is no event file";
}

// A file is read as it is parsed; it must give exactly what the parsed
// document gives, in the corners too.
TEST(LoadEvents, AFileReadsAsItsParsedDocument) {
  testing::TempDir tmp;
  // Corners where reading piece by piece could stray from the parsed document: repeated keys, keys
  // in another order, and nested objects that reuse the names t, a, b. The last text has two
  // unusable times, and both paths must report the same one.
  const char* documents[] = {
      R"([])",
      R"([{}])",
      R"([{"t": 0.5, "type": "on", "a": 60, "b": 100}, {"b": 5, "a": 300, "type": "bend", "t": 0.25}])",
      R"([{"t": 1, "t": "x", "a": 5, "a": 6, "type": "on", "type": 7}, {"type": 7, "type": "off", "t": "x", "t": 2}])",
      R"([{"t": 0.1, "a": {"t": 9, "a": 5}, "b": [1, 2, {"b": 3}], "type": "cc", "more": {"t": 5, "a": [7]}}])",
      R"([{"t": 2, "a": 18446744073709551615, "b": -5}, {"t": 1e-3, "a": 63.9, "b": -1e300}, {"t": -1}])",
      R"([{"t": null, "a": true, "b": false, "type": null}, {"t": 3, "type": "pb", "b": 99999}])",
      R"([{"t": 1}, {"t": 1e300}, {"t": 2e300}])",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    std::string expected;
    EventList fromDocument;
    try {
      fromDocument = toEvents(parse(text), 48000);
    } catch (const EventListError& e) {
      expected = e.what();
    }
    try {
      const EventList fromFile = loadEvents(tmp.write("list.json", text), 48000);
      // An empty text means toEvents accepted the list. Reaching this line with a message in it
      // means the file was accepted where the document was refused.
      EXPECT_EQ(expected, "");
      EXPECT_EQ(fromFile.events, fromDocument.events);
      EXPECT_EQ(fromFile.seconds, fromDocument.seconds);
    } catch (const EventListError& e) {
      // The whole message is compared, so the reported position must match too.
      EXPECT_EQ(e.what(), expected);
    }
  }
}

// A device or a FIFO is refused at once (/dev/zero would be read until memory
// runs out, a FIFO without a writer would block), and so is a file past the
// event list's cap.
TEST(LoadEvents, RefusesWhatIsNotARegularFileAndListsPastTheCap) {
  testing::TempDir tmp;
  const auto fifo = tmp / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = tmp.write("huge.json", "[");
  // Growing the file makes its size 129 MiB without writing that much data.
  std::filesystem::resize_file(huge, 129 * 1024 * 1024);  // sparse
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  for (const Case& c : {Case{"/dev/zero", "không phải là một tệp thường"}, Case{fifo, "không phải là một tệp thường"},
                        Case{huge, "tệp lớn quá mức cho phép"}}) {
    SCOPED_TRACE(c.path.string());
    // Loading on another thread turns a blocked open into a failure after two seconds instead of a
    // test that hangs.
    auto load = std::async(std::launch::async, [&] {
      try {
        loadEvents(c.path, 48000);
        return std::string("accepted");
      } catch (const EventListError& e) {
        return std::string(e.what());
      }
    });
    if (load.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      ADD_FAILURE() << "the reader blocked";
      // Opening the write end lets a reader stuck in open go on, and closing it gives that reader
      // end of file. Without this, load.get() below would wait forever.
      const int fd = ::open(fifo.c_str(), O_WRONLY);  // sets a FIFO reader free
      if (fd >= 0) ::close(fd);
    }
    EXPECT_THAT(load.get(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace ondrel
