/*
 * Writes two mods into a temporary resource folder and hands out a controller wired to it and to
 * the fakes. Files, options and environment values that the start should see have to be in place
 * before make() or started(). The callbacks in services() keep a pointer to the fixture, so the
 * fixture must outlive the controller: tests declare it first. Work on the main queue runs when a
 * test drains the queue, which started() does once after the start.
 */
#pragma once
// A controller over the real services on fakes: the fake audio device, the
// fake MIDI system, the manual main queue, mods from the mod builder with
// styles, and server and account stand-ins that record their calls.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/main_queue.h"
#include "core/app_core.h"
#include "support/fake_audio_device.h"
#include "support/fake_midi.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel::testing {

// start() ignores the port it is given and just counts, so no socket is opened; port() reports
// 4711 whatever was asked for.
struct RecordingServer final : ApiServer {
  std::atomic<int> starts{0};
  void start(int) override { ++starts; }
  int port() const override { return 4711; }
};

// Each call takes the lock, and so does setupCount(), so a test can read that count while calls
// still arrive from another thread. Code that reads starts or styles directly has to hold the lock
// itself or be sure that no call is under way.
struct RecordingAccount final : AccountLink {
  std::mutex lock;
  int starts = 0;
  int setups = 0;
  std::vector<std::pair<std::string, bool>> styles;
  void start() override {
    std::lock_guard g(lock);
    ++starts;
  }
  void styleChanged(const std::string& id, bool deleted) override {
    std::lock_guard g(lock);
    styles.emplace_back(id, deleted);
  }
  void setupChanged() override {
    std::lock_guard g(lock);
    ++setups;
  }
  int setupCount() {
    std::lock_guard g(lock);
    return setups;
  }
};

inline std::string styleFile(const std::string& id, const std::string& name, int order, nlohmann::json params = nlohmann::json::object(),
                             nlohmann::json options = nlohmann::json::object()) {
  return nlohmann::json{{"id", id}, {"name", name}, {"order", order}, {"params", params}, {"options", options}}.dump();
}

struct CoreFixture {
  // Stays ahead of res and data, since members are initialised in the order of declaration and
  // both paths are built from it.
  TempDir tmp;
  std::filesystem::path res = tmp / "res";
  std::filesystem::path data = tmp / "data";
  ManualMainQueue main;
  std::shared_ptr<FakeMidiSystem> midiSystem = std::make_shared<FakeMidiSystem>();
  // Null until the factory set in services() has run; after that it points to the device made
  // last.
  FakeAudioDevice* device = nullptr;  // owned by the audio host
  FakeAudioDevice::Options deviceOptions;
  std::map<std::string, std::string> env;
  std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
  std::shared_ptr<RecordingAccount> account = std::make_shared<RecordingAccount>();
  LaunchOptions opts;

  // alto (five styles a1…a5, default style a3) before tenor (t1, t2).
  CoreFixture() {
    opts.test = true;
    opts.persist = true;
    opts.dataDir = data.string();
    opts.resources = res.string();
    ModBuilder alto(res / "mods", "alto");
    alto.set("order", 1).set("name", "Sax alto").set("short", "Alto").set("key", "E♭");
    alto.set("defaults", {{"style", "a3"}, {"params", {{"reverbWet", 20}}}});
    // Style number i sets echoMix to 10 * i, so the default style a3 starts the controller with
    // 30, the value that the parameter and selection tests reset to.
    for (int i = 1; i <= 5; ++i)
      alto.file("styles/a" + std::to_string(i) + ".json",
                styleFile("a" + std::to_string(i), "Alto " + std::to_string(i), i, {{"echoMix", 10 * i}}));
    alto.write();
    ModBuilder tenor(res / "mods", "tenor");
    tenor.set("order", 2).set("name", "Sax tenor");
    tenor.file("styles/t1.json", styleFile("t1", "Tenor 1", 1, {{"echoMix", 5}}, {{"articulation", "smooth"}}));
    tenor.file("styles/t2.json", styleFile("t2", "Tenor 2", 2));
    tenor.write();
  }

  CoreServices services() {
    CoreServices s;
    s.mainQueue = &main;
    s.audioDevice = [this] {
      auto d = std::make_unique<FakeAudioDevice>(deviceOptions);
      // The caller of the factory takes ownership; the raw pointer is kept so that tests can
      // render and inspect the device.
      device = d.get();
      return d;
    };
    s.midiSystem = midiSystem;
    // Looks in the fixture's map at each call, so a variable missing there counts as unset even if
    // the test process has it.
    s.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s.userFolders = UserFolders{tmp / "home/share", tmp / "home/Music", tmp / "home/cache"};
    s.makeServer = [this](AppCore&) { return server; };
    s.makeAccount = [this](AppCore&) { return account; };
    return s;
  }

  std::shared_ptr<AppCore> make() { return AppCore::create(opts, services()); }

  std::shared_ptr<AppCore> started() {
    auto core = make();
    core->start();
    main.runPending();
    if (!opts.test) awaitContentCheck(*core);
    return core;
  }

  // Outside test mode the start says content updates are off (these
  // resources name no signing key); tests wait for that line so that they
  // start from a settled change log.
  static constexpr const char* CONTENT_NOT_CONFIGURED = kContentUpdatesOff;
  // Drains the queue before each look at the log, because the awaited line may depend on posted
  // work. After 60 seconds it records a failure and returns, so the test goes on instead of
  // hanging.
  void awaitContentCheck(AppCore& core) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      main.runPending();
      const auto all = lines(core);
      if (std::find(all.begin(), all.end(), CONTENT_NOT_CONFIGURED) != all.end()) return;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the start's content check logged nothing";
        return;
      }
      main.waitForPosted(std::chrono::milliseconds(100));
    }
  }

  std::filesystem::path settingsFile() const { return data / "support/settings.json"; }

  // The change-log texts, oldest first.
  static std::vector<std::string> lines(AppCore& core) {
    std::vector<std::string> out;
    const nlohmann::json doc = core.log().since(0);
    for (const auto& e : doc["entries"]) out.push_back(e["what"].get<std::string>());
    return out;
  }
};

}  // namespace ondrel::testing
