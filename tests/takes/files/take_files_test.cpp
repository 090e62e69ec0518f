/*
 * Exercises TakeFiles, which finds, lists, renames, trashes, restores, opens and shares takes by a
 * kind, recording or capture, and a name. Most tests lay small files in the rig's folders, call
 * one operation, then compare its JSON reply with what is on disk and in the log. A TakeControl on
 * the same rig supplies takes that are still being written, since those must be treated
 * differently from finished ones. The desktop is a fake and the Trash is a folder of the rig, so
 * results can be inspected directly.
 */
#include "takes/files/take_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/desktop.h"
#include "takes/control/take_control.h"
#include "takes/takes_rig.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::TakesRig;

// Keeps a list of what it was asked to open or reveal and launches nothing. done runs before the
// method returns, so refusal has to be set before the request, and a test can look at the outcome
// right after it.
class FakeDesktop final : public Desktop {
 public:
  void open(const fs::path& file, Done done) override {
    opened.push_back(file);
    done(refusal);
  }
  void reveal(const std::vector<fs::path>& files, Done done) override {
    revealed.push_back(files);
    done(refusal);
  }
  std::string refusal;  // what the launcher answers; empty: it opened
  std::vector<fs::path> opened;
  std::vector<std::vector<fs::path>> revealed;
};

// Writes stereo silence whose length is frames divided by rate: 480 frames at 48000 last 10 ms.
// ASSERT_TRUE returns from this helper only, so after a failed open the calling test carries on
// without the file.
void writeWav(const fs::path& p, int frames, int rate = 48000) {
  fs::create_directories(p.parent_path());
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  // sf_writef_float counts frames, and each frame takes one float per channel, hence twice as many
  // values as frames.
  std::vector<float> zeros(static_cast<std::size_t>(frames) * 2, 0.0f);
  sf_writef_float(f, zeros.data(), frames);
  sf_close(f);
}

void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Members are built in order of declaration, and the initialiser of files reads rig, desktop,
// trashHome and previews, so they have to stay above it.
class TakeFilesTest : public ::testing::Test {
 protected:
  TakesRig rig;
  FakeDesktop desktop;
  fs::path previews = rig.audio.dir / "previews";
  fs::path trashHome = rig.audio.dir / "data";
  TakeFiles files{TakeFiles::Services{*rig.audio.host, *rig.midi, rig.log, desktop,
                                      Trash(Trash::Options{trashHome, {}, static_cast<uid_t>(-1)}),
                                      rig.recordings, previews}};

  fs::path rec(const std::string& name) const { return rig.recordings / name; }
  fs::path cap(const std::string& name) const { return rig.captures / name; }

  // Lays down the four files of one capture, or three when settings is false, for tests where that
  // document is missing. The single MIDI line is a note-on: 144 is 0x90.
  void makeCapture(const std::string& base, bool settings = true) {
    writeWav(cap(base + ".wav"), 480);
    touch(cap(base + ".midi.jsonl"), "{\"t\":0.1,\"bytes\":[144,60,100]}\n");
    if (settings) touch(cap(base + ".settings.json"), "{}");
    touch(cap(base + ".performance.json"), "[]");
  }
  // Keeps the order of the paths, so comparisons through it also fix the order that takeFiles
  // returns.
  std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
  }
};

// takeFiles returns the files of a take that exist, audio first, and leaves out absent ones
// without failing. An upper-case .WAV counts as a recording and an .mp3 does not. A bad name and
// an unknown one look the same to the caller: an empty list.
TEST_F(TakeFilesTest, TakeFilesAndResolvers) {
  writeWav(rec("take.wav"), 4800);
  touch(rec("take.performance.json"), "[]");
  writeWav(rec("TAKE2.WAV"), 4800);
  touch(rec("song.mp3"));
  makeCapture("Solo", /*settings=*/false);
  touch(previews / "p.wav");

  EXPECT_EQ(names(files.takeFiles("recording", "take.wav")),
            (std::vector<std::string>{"take.wav", "take.performance.json"}));
  EXPECT_EQ(names(files.takeFiles("recording", "TAKE2.WAV")), (std::vector<std::string>{"TAKE2.WAV"}));
  EXPECT_EQ(names(files.takeFiles("capture", "Solo")),
            (std::vector<std::string>{"Solo.wav", "Solo.midi.jsonl", "Solo.performance.json"}));
  for (const auto& [kind, name] : std::vector<std::pair<std::string, std::string>>{
           {"recording", "song.mp3"}, {"recording", "none.wav"}, {"recording", "../x"}, {"recording", "a/b"},
           {"recording", "a..b.wav"}, {"recording", ""}, {"capture", "../Solo"}, {"capture", "Nope"}}) {
    EXPECT_TRUE(files.takeFiles(kind, name).empty()) << kind << " " << name;
  }
  // recordingPath is looser about the type than takeFiles: song.mp3 gave an empty list above but
  // resolves here. A name that climbs out of the folder or has no file gives nothing.
  EXPECT_EQ(files.recordingPath("take.wav"), rec("take.wav"));
  EXPECT_EQ(files.recordingPath("song.mp3"), rec("song.mp3"));
  EXPECT_FALSE(files.recordingPath("../Ondrel/take.wav"));
  EXPECT_FALSE(files.recordingPath("missing.wav"));
  EXPECT_EQ(files.previewPath("p.wav"), previews / "p.wav");
  EXPECT_FALSE(files.previewPath("a..b"));
}

TEST_F(TakeFilesTest, Listings) {
  // 72000 frames at 48 kHz are the 1.5 s expected below; LOUD.WAV has 24000 frames at 24000 Hz and
  // so lasts 1.0 s, which shows that each file's own rate is used.
  writeWav(rec("Bản thu 1.wav"), 72000);
  writeWav(rec("LOUD.WAV"), 24000, 24000);
  touch(rec("broken.wav"), "not audio");
  touch(rec("notes.txt"));
  makeCapture("Solo");
  TakeControl control(rig.controlServices());
  const fs::path writing = control.startRecording(std::string("live"), "ui");
  control.stopRecording("ui");
  // Stays running while the list is read, because a recording in progress has to be left out of
  // it. Captures follow the opposite rule further down.
  control.startRecording(std::string("running"), "ui");

  const Json doc = files.recordingsJSON();
  EXPECT_EQ(doc["folder"], rig.recordings.string());
  std::map<std::string, Json> byName;
  for (const auto& r : doc["recordings"]) byName[r["name"].get<std::string>()] = r;
  // The four are Bản thu 1.wav, LOUD.WAV, broken.wav and live.wav. Solo.wav lies in the captures
  // folder and is not counted as a recording.
  EXPECT_EQ(byName.size(), 4u);  // not the one being written, not the text file
  EXPECT_FALSE(byName.count("running.wav"));
  const Json& first = byName["Bản thu 1.wav"];
  // The link holds the UTF-8 bytes of the name, percent-encoded: ả becomes %E1%BA%A3 and the space
  // %20. The name and file fields keep the plain text.
  EXPECT_EQ(first["url"], "/recordings/B%E1%BA%A3n%20thu%201.wav");
  EXPECT_EQ(first["file"], rec("Bản thu 1.wav").string());
  EXPECT_EQ(first["seconds"], 1.5);
  EXPECT_EQ(first["bytes"], fs::file_size(rec("Bản thu 1.wav")));
  EXPECT_EQ(byName["LOUD.WAV"]["seconds"], 1.0);
  EXPECT_EQ(byName["broken.wav"]["seconds"], 0.0);
  // A file that cannot be read as audio is still listed, with zero seconds and its real size: the
  // text "not audio" is 9 bytes long.
  EXPECT_EQ(byName["broken.wav"]["bytes"], 9);
  // Newest first. Equal times are allowed, since the files above are made in quick succession.
  for (std::size_t i = 1; i < doc["recordings"].size(); ++i)
    EXPECT_GE(doc["recordings"][i - 1]["created"].get<std::string>(), doc["recordings"][i]["created"].get<std::string>());
  // Only one take can run at a time, so the capture below could not start without this stop.
  control.stopRecording("ui");

  // A capture being recorded is listed.
  control.startCapture(std::string("Now"), "ui");
  const Json caps = files.capturesJSON();
  EXPECT_EQ(caps["folder"], rig.captures.string());
  std::set<std::string> capNames;
  for (const auto& c : caps["captures"]) {
    capNames.insert(c["name"].get<std::string>());
    if (c["name"] == "Solo") {
      EXPECT_EQ(c["midi"], cap("Solo.midi.jsonl").string());
      EXPECT_EQ(c["audio"], cap("Solo.wav").string());
      EXPECT_EQ(c["settings"], cap("Solo.settings.json").string());
    }
  }
  EXPECT_EQ(capNames, (std::set<std::string>{"Solo", "Now"}));
  control.stopCapture("ui");
}

TEST_F(TakeFilesTest, Rename) {
  // One rename with the state it starts from. The paths in after and gone are relative to the
  // recordings folder, so files of a capture carry the captures/ prefix.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string kind, name, to;
    Json reply;
    std::vector<std::string> after;  // files that exist afterwards
    std::vector<std::string> gone;
  };
  // The limit of 120 applies to the name without its extension: 120 characters pass and become a
  // file name of 124 with .wav, while 121 are refused.
  const std::string long120(120, 'x'), long121(121, 'y');
  const Case cases[] = {
      {"spaces, leading dot, upper-case extension",
       [&] {
         writeWav(rec("take.wav"), 480);
         touch(rec("take.performance.json"));
       },
       "recording", "take.wav", "  .solo.WAV ", Json{{"ok", true}, {"name", "solo.wav"}},
       {"solo.wav", "solo.performance.json"}, {"take.wav", "take.performance.json"}},
      {"every file of a capture", [&] { makeCapture("Capture_2024-03-05_21-07-09"); }, "capture",
       "Capture_2024-03-05_21-07-09", "Solo", Json{{"ok", true}, {"name", "Solo"}},
       {"captures/Solo.wav", "captures/Solo.midi.jsonl", "captures/Solo.settings.json",
        "captures/Solo.performance.json"},
       {"captures/Capture_2024-03-05_21-07-09.wav"}},
      {"letter case only", [&] { makeCapture("solo"); }, "capture", "solo", "Solo",
       Json{{"ok", true}, {"name", "Solo"}}, {"captures/Solo.wav", "captures/Solo.midi.jsonl"}, {"captures/solo.wav"}},
      {"same name", [&] { writeWav(rec("same.wav"), 480); }, "recording", "same.wav", "same",
       Json{{"ok", true}, {"name", "same.wav"}}, {"same.wav"}, {}},
      {"dots only", [&] { writeWav(rec("d.wav"), 480); }, "recording", "d.wav", "...",
       Json{{"ok", false}, {"error", "tên trống"}}, {"d.wav"}, {}},
      {"slashes only", [&] { writeWav(rec("d.wav"), 480); }, "recording", "d.wav", "///",
       Json{{"ok", false}, {"error", "tên trống"}}, {"d.wav"}, {}},
      {"121 characters", [&] { writeWav(rec("d.wav"), 480); }, "recording", "d.wav", long121,
       Json{{"ok", false}, {"error", "tên quá dài"}}, {"d.wav"}, {}},
      {"120 characters", [&] { writeWav(rec("d.wav"), 480); }, "recording", "d.wav", long120,
       Json{{"ok", true}, {"name", long120 + ".wav"}}, {long120 + ".wav"}, {"d.wav"}},
      {"dots inside and at the end", [&] { writeWav(rec("d.wav"), 480); }, "recording", "d.wav", "a..b.",
       Json{{"ok", true}, {"name", "a.b.wav"}}, {"a.b.wav"}, {"d.wav"}},
      {"onto another take",
       [&] {
         // The target a exists, so the rename is refused as a whole and b keeps its files. b is
         // made without settings, so finding b.settings.json afterwards would mean that the two
         // takes had been mixed.
         makeCapture("a");
         makeCapture("b", false);
       },
       "capture", "b", "a", Json{{"ok", false}, {"error", "đã có bản thu tên này"}},
       {"captures/b.wav", "captures/b.midi.jsonl", "captures/a.settings.json"}, {"captures/b.settings.json"}},
      {"outside the folder", [&] { writeWav(rig.audio.dir / "Music" / "x.wav", 480); }, "recording", "../x.wav", "y",
       Json{{"ok", false}, {"error", "không thấy bản thu"}}, {}, {"y.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from an empty folder, captures included, because several reuse d.wav. The
    // log is not cleared, so its last number is read first and compared afterwards.
    fs::remove_all(rig.recordings);
    const auto linesBefore = rig.log.since(0)["last"].get<int>();
    c.prepare();
    EXPECT_EQ(files.renameTake(c.kind, c.name, c.to, "ui"), c.reply);
    for (const auto& f : c.after) EXPECT_TRUE(fs::exists(rec(f))) << f;
    for (const auto& f : c.gone) EXPECT_FALSE(fs::exists(rec(f))) << f;
    // Only a rename that changes the name is logged. Renaming same.wav to same succeeds with the
    // name same.wav, so it adds no line, and neither does a refusal.
    const bool moved = c.reply["ok"] == true && c.name != c.reply.value("name", "");
    EXPECT_EQ(rig.log.since(0)["last"].get<int>(), linesBefore + (moved ? 1 : 0));
  }
  EXPECT_EQ(rig.logTexts().front(), "Đã đổi tên take.wav → solo.wav");
}

// A take being written may be neither renamed nor trashed. Once it is stopped the same trash
// request succeeds, so the refusal is tied to the running take and not to the name.
TEST_F(TakeFilesTest, BusyTakesStayPut) {
  TakeControl control(rig.controlServices());
  control.startCapture(std::string("busy"), "ui");
  EXPECT_EQ(files.renameTake("capture", "busy", "other", "ui")["error"], "bản này đang ghi");
  EXPECT_EQ(files.trashTake("capture", "busy", "ui")["error"], "bản này đang ghi");
  control.stopCapture("ui");
  control.startRecording(std::string("rec"), "ui");
  EXPECT_EQ(files.trashTake("recording", "rec.wav", "ui")["error"], "bản này đang ghi");
  control.stopRecording("ui");
  EXPECT_EQ(files.trashTake("recording", "rec.wav", "ui")["ok"], true);
}

// Only the latest trashed take can be undone. Trashing second.wav replaces first as the one to
// restore, so after one undo there is nothing left to undo although first is still in the Trash.
TEST_F(TakeFilesTest, TrashAndUndo) {
  makeCapture("first", /*settings=*/false);
  writeWav(rec("second.wav"), 480);
  touch(rec("second.performance.json"));
  EXPECT_EQ(files.undoTrash("ui"), (Json{{"ok", false}, {"error", "không còn gì để hoàn tác"}}));

  EXPECT_EQ(files.trashTake("capture", "first", "ui"), (Json{{"ok", true}, {"undo", true}}));
  EXPECT_TRUE(fs::is_empty(rig.captures));
  // An iterator over an empty folder equals the end iterator, so false means that at least one
  // info file was written.
  EXPECT_EQ(fs::directory_iterator(trashHome / "Trash" / "info") == fs::directory_iterator(), false);
  EXPECT_EQ(files.trashTake("recording", "second.wav", "ui")["ok"], true);
  EXPECT_FALSE(fs::exists(rec("second.wav")));

  // One undo brings back only the last take.
  EXPECT_EQ(files.undoTrash("ui"), (Json{{"ok", true}}));
  EXPECT_TRUE(fs::exists(rec("second.wav")));
  EXPECT_TRUE(fs::exists(rec("second.performance.json")));
  EXPECT_FALSE(fs::exists(cap("first.wav")));
  // Restoring also removes the info record, or the Trash would go on listing a file that is no
  // longer there.
  EXPECT_FALSE(fs::exists(trashHome / "Trash" / "info" / "second.wav.trashinfo"));
  EXPECT_EQ(files.undoTrash("ui")["error"], "không còn gì để hoàn tác");

  // The capture's three files come back together.
  EXPECT_EQ(files.trashTake("capture", "first", "ui")["error"], "không thấy bản thu");
  // Trashed again so that there is something to undo, and then its data is taken away behind the
  // back of TakeFiles.
  EXPECT_EQ(files.trashTake("recording", "second.wav", "ui")["ok"], true);
  fs::remove_all(trashHome / "Trash" / "files");  // the user emptied the Trash
  // A failed undo also uses up the entry: the next call answers that nothing is left instead of
  // trying the same files again.
  EXPECT_EQ(files.undoTrash("ui"), (Json{{"ok", false}, {"error", "không lấy lại được, hãy mở Thùng rác"}}));
  EXPECT_EQ(files.undoTrash("ui")["error"], "không còn gì để hoàn tác");
  const auto texts = rig.logTexts();
  EXPECT_EQ(texts[0], "Đã chuyển vào Thùng rác: first");
  // Index 1 is the trashing of second.wav. The refused undo at the top added no line, otherwise
  // these positions would be shifted.
  EXPECT_EQ(texts[2], "Đã lấy lại từ Thùng rác: second.wav");
}

// The restored take has to match exactly the three files that were trashed; the missing settings
// document must neither make the undo fail nor appear afterwards.
TEST_F(TakeFilesTest, UndoRestoresACaptureWithoutItsSettings) {
  makeCapture("solo", /*settings=*/false);
  files.trashTake("capture", "solo", "ui");
  EXPECT_EQ(files.undoTrash("ui")["ok"], true);
  EXPECT_EQ(names(files.takeFiles("capture", "solo")),
            (std::vector<std::string>{"solo.wav", "solo.midi.jsonl", "solo.performance.json"}));
}

TEST_F(TakeFilesTest, OpenAndShare) {
  writeWav(rec("take.wav"), 480);
  touch(rec("take.performance.json"));
  writeWav(rec("TAKE.WAV"), 480);
  // TAKE.WAV is on disk, and takeFiles accepts such an extension, but openTake answers that there
  // is no audio file under this name.
  EXPECT_EQ(files.openTake("recording", "TAKE.WAV"), (Json{{"ok", false}, {"error", "không thấy file âm thanh"}}));
  EXPECT_EQ(files.openTake("recording", "../take.wav")["error"], "không thấy file âm thanh");
  EXPECT_EQ(files.openTake("recording", "take.wav"), (Json{{"ok", true}}));
  // Just one entry: the two refused names before it never reached the desktop.
  EXPECT_EQ(desktop.opened, (std::vector<fs::path>{rec("take.wav")}));
  // Nothing to open the file with is the request's failure, with the reason.
  desktop.refusal = "No application is registered as handling this file";
  EXPECT_EQ(files.openTake("recording", "take.wav"),
            (Json{{"ok", false}, {"error", "không mở được take.wav: No application is registered as handling this file"}}));

  EXPECT_EQ(files.shareTake("recording", "take.wav", Json()),
            (Json{{"ok", false}, {"error", "không có cửa sổ để chia sẻ"}}));
  // Sharing needs a hook, and without one the request is refused even for a take that exists. The
  // hook stores its arguments here so that they can be compared after the call.
  std::vector<fs::path> handed;
  Json anchor;
  files.setShareHook([&](const std::vector<fs::path>& f, const Json& rect) {
    handed = f;
    anchor = rect;
  });
  EXPECT_EQ(files.shareTake("recording", "none.wav", Json())["error"], "không thấy bản thu");
  const Json rect{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}};
  EXPECT_EQ(files.shareTake("recording", "take.wav", rect), (Json{{"ok", true}, {"files", {"take.wav"}}}));
  // Only the audio is handed over, although take.performance.json lies beside it, and the anchor
  // arrives unchanged.
  EXPECT_EQ(handed, (std::vector<fs::path>{rec("take.wav")}));
  EXPECT_EQ(anchor, rect);
}

// Only one .wav ending is removed, in any letter case, so x.wav.wav keeps its inner one. Dots are
// trimmed after that: a..wav first becomes a. and then a. An empty result is what renameTake
// reports as an empty name, and letters outside ASCII pass unchanged.
TEST(CleanRenameName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {" .solo.WAV\n", "solo"}, {"...", ""}, {"///", ""}, {"a/b:c", "abc"}, {"x.wav.wav", "x.wav"},
      {"a..wav", "a"},         {"a.", "a"},  {"\tname\x7f", "name"},         {"Bản thu", "Bản thu"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanRenameName(in), out) << in;
}

}  // namespace
}  // namespace ondrel
