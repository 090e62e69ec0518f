#pragma once
// The application controller: builds and owns every long-lived service,
// starts them in a fixed order, wires their callbacks to one another and to
// the change log, and stops them at the end of the run. Routes, the account
// service and the content wiring call its operations; each operation is a
// few lines over the services.
//
// Threads: construction, start, shutdown, the 50 ms gesture poll, the MIDI
// connection lines and the debounced save run on the main thread (through
// the MainQueue); the operations run on any thread. Content checks and the
// content hot swap run on threads of their own, which shutdown stops and
// joins. Locks, outermost first: styleWriteLock (style writes), switchMutex,
// then the selection's lock or a service's own lock; the selection's lock is
// held for one read or write of the active style, mod or last-style map,
// never while calling out. The controller's own state is grouped by role
// (Selection, SettingsFile, HeldValues, MidiFollow, GesturePoll, ContentWork).
//
// Files: app_core.cpp (construction, start, shutdown, poll), leftovers.cpp
// (what a killed run left), settings_file.cpp, parameters.cpp,
// live_phrases.cpp, selection.cpp, status_documents.cpp, style_documents.cpp,
// style_editing.cpp, content_wiring.cpp.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json_read.h"
#include "content/mods/mod_catalog.h"
#include "content/mods/mod_manifest.h"
#include "core/services.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/launch_options.h"
#include "model/paths.h"
#include "model/style.h"
#include "model/style_files.h"

namespace ondrel {

class AudioHost;
class Bank;
class BankCache;
class Config;
class ContentStore;
class ContentUpdater;

// Said once at start by a build that has no content channel (no signing key
// or no endpoint): nothing is ever checked.
inline constexpr const char* kContentUpdatesOff = "Bản này không bật cập nhật âm thanh";
class MainTimer;
class MidiManager;
class StyleStore;
class Sax;
class Telemetry;
class Scheduler;
class Takes;
class Replays;
class WorkerThreads;

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  static constexpr int settingsVersion = 4;

  // Builds every service; nothing runs yet. Throws CoreError (no ready mod)
  // or the bank loader's error. Main thread.
  static std::shared_ptr<AppCore> create(LaunchOptions options, CoreServices services);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Main thread, once: settings, audio, callbacks, MIDI, server, account,
  // content checks, the gesture poll. Throws the audio host's start error.
  void start();
  // Main thread, at the end; also after a failed start.
  void shutdown();

  // ---- Services ----
  const LaunchOptions& opts() const { return opts_; }
  const Paths& paths() const { return *paths_; }
  const std::filesystem::path& resourceDir() const { return resourceDir_; }
  const std::shared_ptr<ModCatalog>& mods() const { return mods_; }
  const std::shared_ptr<ContentUpdater>& content() const { return content_; }
  BankCache& banks() const { return *banks_; }
  Config& cfg() const { return *cfg_; }
  ChangeLog& log() { return log_; }
  StyleStore& styles() const { return *styles_; }
  AudioHost& host() const { return *host_; }
  MidiManager& midi() const { return *midi_; }
  MainQueue& mainQueue() const { return *main_; }
  const EnvLookup& env() const { return services_.env; }
  ApiServer* server() const { return server_.get(); }
  AccountLink& account();
  Scheduler& scheduler();
  std::mutex& switchMutex() { return switchMutex_; }
  // Recordings, captures, their files and share packages; capture replays.
  Takes& takes() const { return *takes_; }
  Replays& replays() const { return *replays_; }
  Desktop& desktop() const { return *desktop_; }
  const std::vector<std::string>& migratedStyles() const { return migratedStyles_; }

  // Hooks the shell sets before start(); callers check them first.
  std::function<void()> openBluetooth;
  std::function<void(const std::vector<std::filesystem::path>&, const std::optional<std::map<std::string, double>>&)>
      shareFiles;
  // The software-update front's status document ({enabled, feed, version, build}).
  std::function<Json()> updatesJSON;

  // ---- Shared state (each access takes the selection's lock once) ----
  std::string activeStyleId() const;
  void setActiveStyleId(const std::string& id);
  std::string activeModId() const;
  void setActiveModId(const std::string& id);
  std::map<std::string, std::string> lastStyle() const;
  void setLastStyle(std::map<std::string, std::string> map);
  std::optional<ModManifest> activeMod() const;
  std::shared_ptr<const Bank> bank() const;

  // ---- Settings file ----
  // The file's object; nothing in test mode without --persist, or when it is
  // missing, unreadable or not an object.
  static std::optional<Json> readSettings(const Paths& paths, const LaunchOptions& opts);
  // Why a settings document cannot be used (a member of ours of another
  // type), or nothing.
  static std::optional<std::string> settingsProblem(const Json& doc);
  void saveSettingsNow();
  // One save a second after the last request of a burst. Any thread.
  void scheduleSave();

  // ---- Parameter changes ----
  Json setParams(const Json& values, const std::string& source);
  void resetParams(const std::optional<std::vector<std::string>>& keys, const std::string& source);
  void afterChange(const std::set<std::string>& keys);
  Json paramsJSON() const;
  // The text of one value in a change line.
  static std::string show(const Json* value);

  // ---- Live phrases ----
  void play(const Json& body);
  void panic();

  // ---- Styles and mods ----
  void selectStyle(const std::string& id, const std::string& source);
  // False when `id` names no style; throws what selectStyle throws otherwise.
  bool trySelectStyle(const std::string& id, const std::string& source);
  void selectMod(const std::string& id, const std::optional<std::string>& style, const std::string& source);
  void switchLockDo(const std::function<void()>& body);
  // With switchMutex held.
  void applyStyle(const Style& style, const std::string& source);
  bool styleModified() const;
  Json styleRef() const;

  // ---- Style and mod documents ----
  // `active` and `mod_name` beside the style's own document.
  Json styleJSON(const Style& style, bool full) const;
  // The styles of `mod` ("all": every style; none: the active mod's).
  Json stylesJSON(const std::optional<std::string>& mod) const;
  // The older /api/profiles list: the active mod's styles (all: every
  // style) under the key "profiles".
  Json profilesRouteJSON(bool all) const;
  Json modsJSON() const;

  // ---- Status documents (any thread; none takes switchMutex) ----
  Json stateJSON() const;
  // Reads no file and takes only the short locks of the services; only
  // takeMeters (the event stream's tick) moves the meters' window on.
  Json liveJSON(bool spectrum, bool takeMeters) const;
  Json midiJSON() const;
  Json infoJSON() const;
  Json recordingJSON() const;
  Json modRef() const;
  std::filesystem::path mcpScript() const;
  // The agent command of the info document: the script, and where this run
  // is when its data folder or port is not the default one.
  std::string mcpCommand() const;

  // ---- Style files (throw CoreError or the system's error) ----
  Json exportStyle(const std::string& id, bool write);
  ImportedStyle importStyle(const Json& document, const std::string& source);

  // ---- Style editing (throw CoreError; a failure stores and logs nothing) ----
  // The live sound as a new style, or over the user style `id` names.
  Style saveCurrent(const Json& body, const std::string& source);
  Style createStyle(const Json& body, const std::string& source);
  Style updateStyle(const Json& body, const std::string& source);
  void deleteStyle(const std::string& id, const std::string& source);
  Style duplicateStyle(const std::string& id, const std::optional<std::string>& name, const std::string& source);
  // The body's descriptive fields, parameters and options into `style`.
  static void merge(Style& style, const Json& body);
  // Held by every style write from reading the style to storing it; taken
  // before switchMutex.
  std::mutex& styleWriteLock() { return styleWriteLock_; }

  // ---- Content updates ----
  static std::shared_ptr<ContentUpdater> makeContentUpdater(const Paths& paths, const std::filesystem::path& bundleMods,
                                                            const LaunchOptions& options, const EnvLookup& env,
                                                            const std::filesystem::path& resourceDir,
                                                            std::shared_ptr<HttpClient> http);
  static std::vector<ModRoot> modRoots(const ContentStore* content, const std::filesystem::path& resources,
                                       const Paths& paths);
  // null without an updater.
  Json contentJSON() const;
  // One check on a thread of its own; its outcome reaches the controller
  // through the main queue. Nothing after shutdown, nor in a build without
  // a content channel.
  void runContentCheck(bool fetch);
  // Main thread: a check changed these mods.
  void contentChanged(const std::vector<std::string>& changed);

  // The resource folder: --resources, else the build tree's or the
  // installation's beside the program, else the current folder.
  static std::filesystem::path findResourceDir(const LaunchOptions& opts, const std::filesystem::path& executable);

  // The gesture poll's work, for tests that step it by hand.
  void pollFluteActions();

 private:
  AppCore(LaunchOptions options, CoreServices services);
  void construct();
  // Construction: the mod the settings file names ("alto" without one); an
  // unusable file is moved aside first.
  std::string savedModId();
  // Construction: the desktop, the takes and the replays.
  void buildTakes(const UserFolders& folders);
  void loadSettings();
  // Main thread, at start: journals of takes a crash cut short become their
  // logs; temporaries that no running program holds are removed.
  void recoverLeftovers();
  void midiChanged();
  // Start: the change log's lines about data copied from older versions.
  void logStartupCopies();
  // Start: the audio host's, MIDI input's and takes' callbacks to the controller.
  void wireCallbacks();
  // Values the run changed itself are saved as they are.
  void releaseHeld(const Json& applied);
  void startContentChecks();
  // On a thread of its own: the active mod's new bank, then under switchMutex
  // the style and the bank switch.
  void hotSwap(const ModManifest& mod, bool modified);
  // False once shutdown has begun.
  bool startContentWork(std::function<void()> work);
  // What one content check came to, handed to the main thread.
  struct ContentOutcome {
    std::vector<std::string> changed;
    std::map<std::string, std::string> failed;  // mods not installed: why
    std::string error;                          // the check itself failed: why
  };
  // Main thread: acts on a check's changes, says each failure once and
  // schedules the next try sooner after a failure.
  void contentCheckEnded(const ContentOutcome& outcome);
  // Main thread: no new check or swap; the running ones stopped and joined.
  void stopContentWork();
  // True outside test mode and with --persist.
  bool persists() const { return !opts_.test || opts_.persist; }
  // A main-queue task that runs only while the controller lives.
  std::function<void()> weakTask(std::function<void(AppCore&)> work);

  // ---- State, grouped by role ----

  // The active style and mod and each mod's last style: one read or write
  // under `lock` at a time, never while calling out.
  struct Selection {
    mutable std::mutex lock;
    std::string style = "jazz-bright";
    std::string mod = "alto";
    std::map<std::string, std::string> lastStyle;  // mod id → style id
  };
  // The settings file: main thread, but for saveFailed, which a save on any
  // thread sets.
  struct SettingsFile {
    std::uint64_t saveGeneration = 0;  // of the debounced save last asked for
    bool loaded = false;
    bool keptOff = false;  // an unusable settings file that could not be moved aside stays untouched
    std::atomic<bool> saveFailed{false};  // the last save failed and was said
  };
  // A test run silences the speakers and Local Control and never starts MIDI
  // input; the saved file keeps the loaded values of what it overrode until
  // the run itself changes them.
  struct HeldValues {
    std::mutex lock;
    std::map<std::string, double> values;
  };
  // MIDI input as the controller follows it.
  struct MidiFollow {
    std::string savedMode = "auto";    // the mode the settings file gave; main thread
    std::string lastDescription;       // the instrument last logged as connected; main thread
    std::atomic<bool> started{false};  // set once by start(); the status documents read it on other threads
  };
  // The gesture poll: the style steps of the engine heard. Main thread.
  struct GesturePoll {
    std::weak_ptr<const Telemetry> engine;  // the telemetry of the engine heard at the last poll
    double seenNext = 0;
    double seenPrev = 0;
    std::unique_ptr<MainTimer> timer;
  };
  // Content checks and hot swaps, on threads of their own.
  struct ContentWork {
    std::mutex lock;  // guards threads and stopped
    std::unique_ptr<WorkerThreads> threads;
    bool stopped = false;
    std::function<void()> swapLoaded;  // tests: runs between the hot swap's bank load and its switch
    std::unique_ptr<MainTimer> timer;  // the periodic check; main thread
    // What the change log was told, so a failure is said once. Main thread.
    std::map<std::string, std::string> failuresSaid;  // of the last check, as logged
    std::string errorSaid;
    std::chrono::seconds retryIn{0};    // the wait after the next failed check; 0: the first
    std::uint64_t retryGeneration = 0;  // a scheduled retry runs only while it is the latest
  };
  // A service made on first use, from any thread.
  template <class Pointer>
  struct MadeOnce {
    std::once_flag once;
    Pointer service;
  };

  // ---- The run as launched ----
  LaunchOptions opts_;
  CoreServices services_;
  // Files changed before this are older than the run.
  std::filesystem::file_time_type startedAt_ = std::filesystem::file_time_type::clock::now();

  // ---- The services, in the order they are built ----
  MainQueue* main_;
  ChangeLog log_;  // the first service to exist
  std::unique_ptr<Paths> paths_;
  std::filesystem::path resourceDir_;
  std::shared_ptr<ContentUpdater> content_;
  std::shared_ptr<ModCatalog> mods_;
  std::unique_ptr<StyleStore> styles_;
  std::unique_ptr<BankCache> banks_;
  std::shared_ptr<Config> cfg_;
  std::unique_ptr<AudioHost> host_;
  std::unique_ptr<MidiManager> midi_;
  std::shared_ptr<Desktop> desktop_;
  std::unique_ptr<Takes> takes_;
  std::unique_ptr<Replays> replays_;
  std::shared_ptr<ApiServer> server_;
  MadeOnce<std::shared_ptr<AccountLink>> account_;
  MadeOnce<std::unique_ptr<Scheduler>> scheduler_;

  // ---- Locks, outermost first (then selection_.lock or a service's own) ----
  std::mutex styleWriteLock_;
  std::mutex switchMutex_;

  // ---- State ----
  Selection selection_;
  SettingsFile settingsFile_;
  HeldValues held_;
  MidiFollow midiFollow_;
  GesturePoll poll_;
  ContentWork contentWork_;
  std::vector<std::string> migratedStyles_;  // styles of the old format moved at construction

  friend struct AppCoreTestAccess;
};

}  // namespace ondrel
