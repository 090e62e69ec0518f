// What a killed program leaves in the data folders is taken care of at the
// next start, while what a running program on the same folders is still
// writing stays its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/atomic_file.h"
#include "common/held_file.h"
#include "core_fixture.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::CoreFixture;

// Moves the write time back, so that a file written a moment ago looks like one left by an earlier
// run.
void age(const fs::path& file, std::chrono::seconds by) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

// Each row is a file whose fate depends on its name, on whether someone holds it and on its age
// compared with the start. The held rows are aged by an hour like the killed ones, so the hold
// alone is what keeps them; the last two rows are just as old and unheld, so their names alone
// keep them.
TEST(Leftovers, AtStartTemporariesNobodyHoldsGoAndCaptureJournalsBecomeLogs) {
  CoreFixture f;
  const fs::path support = f.data / "support";
  const fs::path captures = f.data / "recordings/captures";
  const fs::path previews = f.data / "previews";
  struct Row {
    const char* what;
    fs::path file;
    enum { killed, held, fresh } state;
    bool removed;
  } rows[] = {
      {"a killed settings save", support / ".settings.json.0a1b2c3d.tmp", Row::killed, true},
      {"a killed style save", support / "styles/.bee.json.ffffffff.tmp", Row::killed, true},
      {"a killed capture start", captures / ".Solo.settings.json.12345678.tmp", Row::killed, true},
      {"a killed preview", previews / ".p__alto.wav.4242-7.part", Row::killed, true},
      {"a killed replay", f.data / "replays/.c__s__k.wav.99-1.part", Row::killed, true},
      {"another program's save", support / ".user-defaults.json.abcdef01.tmp", Row::held, false},
      {"another program's render", previews / ".q.wav.17-2.part", Row::held, false},
      {"written since the start", support / ".account.json.00000000.tmp", Row::fresh, false},
      {"not a temporary", support / ".copied-from-older-name.json", Row::killed, false},
      {"a name like one, not one", support / ".notes.json.xyz.tmp", Row::killed, false},
  };
  // Declared outside the loop so that the holds last through start(); inside it they would be gone
  // before the clean-up looks at the files.
  std::vector<std::unique_ptr<HeldFile>> holds;
  for (const Row& r : rows) {
    f.tmp.write(fs::relative(r.file, f.tmp.path()).string(), "{\"half\": ");
    if (r.state == Row::held) holds.push_back(std::make_unique<HeldFile>(r.file));
    if (r.state != Row::fresh) age(r.file, std::chrono::hours(1));
  }
  // A capture killed while it recorded: its audio and its performance journal.
  f.tmp.write("data/recordings/captures/Killed.wav", "RIFF");
  // The second line breaks off in the middle of a key, as a kill during a write leaves it. The
  // finished log is an array with the one whole event, and the journal is gone.
  f.tmp.write("data/recordings/captures/.Killed.performance.jsonl",
              "{\"t\":0.5,\"type\":\"on\",\"a\":60,\"b\":90}\n{\"t\":0.7,\"ty");

  auto core = f.make();
  // Done after make() and with a time an hour ahead, so that these files count as newer than the
  // start however coarse the file system's clock is.
  for (const Row& r : rows)
    if (r.state == Row::fresh) fs::last_write_time(r.file, fs::file_time_type::clock::now() + std::chrono::hours(1));
  core->start();
  f.main.runPending();

  for (const Row& r : rows) EXPECT_EQ(!fs::exists(r.file), r.removed) << r.what;
  const auto log = readFile(captures / "Killed.performance.json");
  ASSERT_TRUE(log);
  EXPECT_EQ(Json::parse(*log), Json::parse(R"([{"t":0.5,"type":"on","a":60,"b":90}])"));
  EXPECT_FALSE(fs::exists(captures / ".Killed.performance.jsonl"));
  core->shutdown();
}

}  // namespace
}  // namespace ondrel
