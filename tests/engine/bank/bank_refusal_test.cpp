// Every broken bank is refused with an error that says what is wrong, and no
// bank is returned: one row per way a bank can break, each a change to a good
// bank written by the builder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <unistd.h>

#include "engine/bank/bank.h"
#include "support/bank_builder.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::BankFiles;
using ::testing::HasSubstr;

// One row of the table: the name labels a failure, the change breaks a good bank in memory before
// it is written to disk, and the message need only occur somewhere in the error.
struct Refusal {
  const char* name;
  std::function<void(BankFiles&)> change;
  const char* message;  // part of the error
};

// Indexes count from 0, the messages from 1: note(f, 1) is "nốt thứ 2", MIDI 61. It returns a
// reference into the bank, so a row can assign to it or erase from it.
Json& note(BankFiles& f, int i) { return f.bank["notes"][static_cast<std::size_t>(i)]; }
// The same shift holds for layers: layer(f, 2, 2) is reported as "nốt thứ 3, lớp 3".
Json& layer(BankFiles& f, int i, int j) { return note(f, i)["layers"][static_cast<std::size_t>(j)]; }
// Offsets and lengths in the bank count floats, not bytes. The count is signed so that rows can
// compute with it and store the result as a JSON integer.
std::int64_t floats(const BankFiles& f) { return static_cast<std::int64_t>(f.samples.size()); }
// The loop length belongs to the note and is shared by its layers. A loop offset of floats -
// loopLen is the last that fits; one more and the loop ends one float past the buffer.
std::int64_t loopLen(BankFiles& f, int i) { return note(f, i)["loopLen"].get<std::int64_t>(); }

// The good bank covers MIDI 60 to 62 with three layers a note, so highMidi 63 calls for 4 notes
// and 3 are found. Several rows guard the arithmetic of the checks: an attack at offset 16 with a
// length of the 64-bit maximum less 8 sums to 8 more than the type can hold, so a plain test of
// offset plus length against the buffer's size could wrap and let it pass.
const Refusal kRefusals[] = {
    // Required keys, missing or of the wrong JSON type.
    {"no sampleRate", [](BankFiles& f) { f.bank.erase("sampleRate"); }, "khóa \"sampleRate\""},
    {"sampleRate text", [](BankFiles& f) { f.bank["sampleRate"] = "48000"; }, "khóa \"sampleRate\""},
    {"sampleRate bool", [](BankFiles& f) { f.bank["sampleRate"] = true; }, "khóa \"sampleRate\""},
    {"no lowMidi", [](BankFiles& f) { f.bank.erase("lowMidi"); }, "khóa \"lowMidi\""},
    {"lowMidi fractional", [](BankFiles& f) { f.bank["lowMidi"] = 60.5; }, "khóa \"lowMidi\""},
    {"no highMidi", [](BankFiles& f) { f.bank.erase("highMidi"); }, "khóa \"highMidi\""},
    {"highMidi text", [](BankFiles& f) { f.bank["highMidi"] = "62"; }, "khóa \"highMidi\""},
    {"no notes", [](BankFiles& f) { f.bank.erase("notes"); }, "khóa \"notes\""},
    {"notes an object", [](BankFiles& f) { f.bank["notes"] = Json::object(); }, "khóa \"notes\""},
    {"a note not an object", [](BankFiles& f) { note(f, 1) = 61; }, "khóa \"notes\""},
    {"no layers", [](BankFiles& f) { note(f, 1).erase("layers"); }, "nốt thứ 2: khóa \"layers\""},
    {"a layer not an object", [](BankFiles& f) { note(f, 1)["layers"][2] = 0; }, "nốt thứ 2: khóa \"layers\""},
    {"no midi", [](BankFiles& f) { note(f, 2).erase("midi"); }, "nốt thứ 3: khóa \"midi\""},
    {"no loopLen", [](BankFiles& f) { note(f, 0).erase("loopLen"); }, "nốt thứ 1: khóa \"loopLen\""},
    {"loopLen boolean", [](BankFiles& f) { note(f, 0)["loopLen"] = true; }, "khóa \"loopLen\""},
    {"loopLen fractional", [](BankFiles& f) { note(f, 0)["loopLen"] = 100.5; }, "khóa \"loopLen\""},
    {"no attackOffset", [](BankFiles& f) { layer(f, 0, 1).erase("attackOffset"); }, "nốt thứ 1, lớp 2: khóa \"attackOffset\""},
    {"no attackLen", [](BankFiles& f) { layer(f, 1, 0).erase("attackLen"); }, "lớp 1: khóa \"attackLen\""},
    {"attackLen too big for an integer", [](BankFiles& f) { layer(f, 1, 0)["attackLen"] = 1e300; }, "khóa \"attackLen\""},
    {"no loopOffset", [](BankFiles& f) { layer(f, 2, 2).erase("loopOffset"); }, "nốt thứ 3, lớp 3: khóa \"loopOffset\""},
    {"no attackXfade", [](BankFiles& f) { layer(f, 0, 0).erase("attackXfade"); }, "khóa \"attackXfade\""},
    {"no loopPosAtXfade", [](BankFiles& f) { layer(f, 0, 0).erase("loopPosAtXfade"); }, "khóa \"loopPosAtXfade\""},
    {"no levelDb", [](BankFiles& f) { layer(f, 0, 0).erase("levelDb"); }, "khóa \"levelDb\""},
    {"levelDb text", [](BankFiles& f) { layer(f, 0, 0)["levelDb"] = "-6"; }, "khóa \"levelDb\""},

    // Invariants the voice relies on.
    {"one note too many for the range", [](BankFiles& f) { f.bank["highMidi"] = 63; }, "cần 4 nốt"},
    {"one note too few", [](BankFiles& f) { f.bank["notes"].erase(2); }, "cần 3 nốt"},
    {"highMidi below lowMidi", [](BankFiles& f) { f.bank["highMidi"] = 59; }, "\"highMidi\" nhỏ hơn"},
    {"two layers", [](BankFiles& f) { note(f, 1)["layers"].erase(2); }, "nốt thứ 2 (MIDI 61): cần đúng 3 lớp"},
    {"four layers", [](BankFiles& f) { note(f, 1)["layers"].push_back(layer(f, 1, 0)); }, "cần đúng 3 lớp, có 4"},
    {"no layers at all", [](BankFiles& f) { note(f, 1)["layers"] = Json::array(); }, "cần đúng 3 lớp, có 0"},
    {"loopLen 0", [](BankFiles& f) { note(f, 2)["loopLen"] = 0; }, "nốt thứ 3 (MIDI 62): \"loopLen\""},
    {"loopLen negative", [](BankFiles& f) { note(f, 2)["loopLen"] = -100; }, "\"loopLen\" phải"},
    {"attack past the end", [](BankFiles& f) { layer(f, 2, 2)["attackLen"] = floats(f); }, "lớp 3: đoạn attack"},
    {"attack offset negative", [](BankFiles& f) { layer(f, 0, 0)["attackOffset"] = -1; }, "đoạn attack"},
    {"attack length negative", [](BankFiles& f) { layer(f, 0, 0)["attackLen"] = -1; }, "đoạn attack"},
    {"attack offset past the end", [](BankFiles& f) { layer(f, 0, 0)["attackOffset"] = floats(f) + 1; layer(f, 0, 0)["attackLen"] = 0; }, "đoạn attack"},
    {"attack overflowing offset + length", [](BankFiles& f) { layer(f, 0, 0)["attackOffset"] = 16; layer(f, 0, 0)["attackLen"] = std::numeric_limits<std::int64_t>::max() - 8; }, "đoạn attack"},
    {"loop one past the end", [](BankFiles& f) { layer(f, 2, 2)["loopOffset"] = floats(f) - loopLen(f, 2) + 1; }, "nốt thứ 3 (MIDI 62): lớp 3: đoạn loop"},
    {"loop offset negative", [](BankFiles& f) { layer(f, 1, 1)["loopOffset"] = -5; }, "lớp 2: đoạn loop"},
    {"loop offset near the integer limit", [](BankFiles& f) { layer(f, 1, 1)["loopOffset"] = std::numeric_limits<std::int64_t>::max() - 2; }, "đoạn loop"},
    {"loop longer than the buffer", [](BankFiles& f) { note(f, 1)["loopLen"] = floats(f) + 1; }, "đoạn loop"},
    {"midi out of place", [](BankFiles& f) { note(f, 1)["midi"] = 64; }, "nốt thứ 2 (MIDI 61): \"midi\" là 64, cần 61"},
    {"notes swapped", [](BankFiles& f) { std::swap(note(f, 0), note(f, 1)); }, "\"midi\" là 61, cần 60"},
    {"sampleRate 0", [](BankFiles& f) { f.bank["sampleRate"] = 0; }, "\"sampleRate\" phải"},
    {"sampleRate negative", [](BankFiles& f) { f.bank["sampleRate"] = -48000; }, "\"sampleRate\" phải"},
    {"lowMidi below MIDI", [](BankFiles& f) {
       // Both ends and the midi values move together to -1, 0 and 1, so the count and the order
       // stay right and only the MIDI range is broken.
       f.bank["lowMidi"] = -1;
       f.bank["highMidi"] = 1;
       for (int i = 0; i < 3; ++i) note(f, i)["midi"] = i - 1;
     }, "từ 0 đến 127"},
    {"highMidi above MIDI", [](BankFiles& f) {
       // The same at the top: 126, 127 and 128, where only the last is outside.
       f.bank["lowMidi"] = 126;
       f.bank["highMidi"] = 128;
       for (int i = 0; i < 3; ++i) note(f, i)["midi"] = 126 + i;
     }, "từ 0 đến 127"},
    {"range far outside MIDI", [](BankFiles& f) {
       // The distance between the ends is about 1.8e19, more than a signed 64-bit integer can hold
       // (about 9.2e18). The range therefore has to be refused before a note count is worked out
       // from it, and the error must name the range, not the number of notes.
       f.bank["lowMidi"] = -9000000000000000000;
       f.bank["highMidi"] = 9000000000000000000;
     }, "từ 0 đến 127"},

    // Numbers the voice cannot play: one would put NaN into its filters.
    {"a NaN sample in a loop", [](BankFiles& f) {
       // Placed three floats into the loop, so a check of the first sample alone would miss it.
       f.samples[static_cast<std::size_t>(layer(f, 1, 0)["loopOffset"].get<std::int64_t>() + 3)] = std::nanf("");
     }, "nốt thứ 2 (MIDI 61): lớp 1: bank.f32 có mẫu không hợp lệ"},
    {"an infinite sample in an attack", [](BankFiles& f) {
       // Negative infinity, in the first float of the attack: the check has to cover both signs,
       // and attacks as well as loops.
       f.samples[static_cast<std::size_t>(layer(f, 0, 2)["attackOffset"].get<std::int64_t>())] = -INFINITY;
     }, "lớp 3: bank.f32 có mẫu không hợp lệ"},
    {"samples near the float limit", [](BankFiles& f) {
       // This value is still finite, as a float reaches about 3.4e38, so a test for NaN and
       // infinity is not enough; the size of a sample is limited too.
       f.samples[static_cast<std::size_t>(layer(f, 2, 1)["loopOffset"].get<std::int64_t>())] = 3e38f;
     }, "lớp 2: bank.f32 có mẫu không hợp lệ"},
    {"levelDb huge", [](BankFiles& f) { layer(f, 0, 0)["levelDb"] = 1e308; }, "\"levelDb\" phải từ -120 đến 40"},
    {"levelDb hugely negative", [](BankFiles& f) { layer(f, 1, 2)["levelDb"] = -1e308; }, "lớp 3: \"levelDb\" phải"},
    {"levelDb just above the range", [](BankFiles& f) { layer(f, 1, 2)["levelDb"] = 40.5; }, "\"levelDb\" phải"},

    // Files.
    {"bank.json a string", [](BankFiles& f) { f.bank = "sampleRate"; }, "bank.json phải là một đối tượng"},
    {"bank.json an array", [](BankFiles& f) { f.bank = Json::array({1, 2}); }, "bank.json phải là một đối tượng"},
};

TEST(BankRefusal, EveryBrokenBankIsRefusedWithItsReason) {
  testing::TempDir tmp;
  int row = 0;
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    // A fresh good bank for each row, so that one row's damage does not carry over to the next.
    BankFiles files = testing::makeBank();
    r.change(files);
    // Each row gets its own folder, numbered by the counter, so no files of an earlier row are
    // left in it.
    const auto dir = testing::writeBankFiles(tmp / ("bank" + std::to_string(row++)), files);
    try {
      auto bank = loadBank(dir);
      // Reached only if the load succeeds. The failure is not fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << "loaded";
    } catch (const BankError& e) {
      // Only BankError is caught; an exception of another type would leave the loop and end the
      // test.
      EXPECT_THAT(e.what(), HasSubstr(r.message));
    }
  }
}

// The blocks depend on their order, because they damage the same folder step by step. bank.f32 is
// still missing when the malformed bank.json is tried, so that step also shows that the JSON is
// reported first.
TEST(BankRefusal, MissingOrMalformedFiles) {
  testing::TempDir tmp;
  const auto dir = testing::writeBank(tmp / "bank");
  auto refused = [&](const char* message) {
    try {
      // Uses the constructor directly, while the table above and the last block go through
      // loadBank; both have to throw BankError.
      Bank bank(dir);
      ADD_FAILURE() << "loaded";
    } catch (const BankError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  };
  {
    SCOPED_TRACE("bank.f32 missing");
    std::filesystem::remove(dir / "bank.f32");
    refused("bank.f32");
  }
  {
    SCOPED_TRACE("bank.json malformed");
    // Overwrites the good file, since the path is relative to the temporary folder. The text stops
    // after a comma, so the object is never closed.
    tmp.write("bank/bank.json", "{\"sampleRate\": 48000,");
    refused("bank.json không phải JSON");
  }
  {
    SCOPED_TRACE("bank.json missing");
    std::filesystem::remove(dir / "bank.json");
    refused("bank.json");
  }
  {
    SCOPED_TRACE("no folder");
    try {
      loadBank(tmp / "nowhere");
      ADD_FAILURE() << "loaded";
    } catch (const BankError& e) {
      EXPECT_THAT(e.what(), HasSubstr("không đọc được"));
    }
  }
}

// Files that are not regular files (a FIFO would block the loader, and the
// bank cache's load lock with it, for ever) or that pass their kind's size
// cap are refused at once.
TEST(BankRefusal, FilesThatAreNotRegularFilesOrTooLargeAreRefusedAtOnce) {
  testing::TempDir tmp;
  struct Case {
    const char* file;
    bool fifo;  // else a sparse file past the cap
    const char* message;
  };
  const Case cases[] = {
      {"bank.json", true, "không phải là một tệp thường"},
      {"bank.f32", true, "không phải là một tệp thường"},
      {"bank.json", false, "tệp lớn quá mức cho phép"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.fifo ? " a FIFO" : " too large"));
    // A good bank each time, so the one file replaced below is the only reason for a refusal.
    const auto dir = testing::writeBank(tmp / ("bank" + std::to_string(row++)));
    const auto path = dir / c.file;
    // mkfifo fails if the path already exists, so the good file has to go first.
    std::filesystem::remove(path);
    if (c.fifo) {
      // Fatal on purpose: without the FIFO the rest of the case would test nothing.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      // Growing an empty file to 9 MiB writes no data, so the case stays quick. write() is given a
      // path relative to the temporary folder, hence the conversion.
      std::filesystem::resize_file(tmp.write(path.lexically_relative(tmp.path()).string(), ""), 9 * 1024 * 1024);
    }
    // Loads on a thread of its own so that a blocked load can be noticed. The launch policy
    // matters: a deferred task would not start until get(), and wait_for would not report it as
    // ready. The result comes back as text, so a success fails the message check below.
    auto load = std::async(std::launch::async, [&] {
      try {
        Bank bank(dir);
        return std::string("loaded");
      } catch (const BankError& e) {
        return std::string(e.what());
      }
    });
    // Two seconds is far more than a refusal needs, so running out means that the loader is stuck
    // on the FIFO.
    if (load.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      ADD_FAILURE() << "the loader blocked";
      // Set it free: a writer opens the FIFO and leaves.
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    }
    // Checked after a timeout as well, since the loader has been set free by then.
    EXPECT_THAT(load.get(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace ondrel
