/*
 * Builds the program's services in order of dependence, connects them and takes them down again.
 * create() constructs them and attaches the server, start() loads the settings and sets audio,
 * MIDI, the server and the timer going, and shutdown() ends running work and saves. Callbacks that
 * may fire late hold a weak pointer to the controller, so they neither keep it alive nor touch it
 * once it is gone. The active style and mod are shared state behind one lock.
 */
#include "core/app_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "common/async_task.h"
#include "common/desktop.h"
#include "common/json_read.h"
#include "common/main_queue.h"
#include "common/numbers.h"
#include "common/read_back.h"
#include "common/read_file.h"
#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "content/updates/content_updater.h"
#include "content/updates/http_client.h"
#include "engine/room/room_irs.h"
#include "engine/voice/sax.h"
#include "host/audio/audio_device.h"
#include "host/audio_host/audio_host.h"
#include "host/engine_holder/sax_host.h"
#include "host/midi/midi_manager.h"
#include "host/scheduler/scheduler.h"
#include "model/style_store.h"
#include "model/style_files.h"
#include "settings/config.h"
#include "takes/cache/cache_names.h"
#include "takes/replay/replays.h"
#include "takes/takes.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// server.json tells outside tools where the API listens. Another program on
// the same data folder may have written its own since ours: only a file that
// still names this process and its port is removed.
void removeOwnServerInfo(const fs::path& file, int port) {
  // No port means no server of ours is listening, so the file cannot be ours.
  if (port <= 0) return;
  struct stat before {};
  // lstat does not follow links, so a symbolic link fails the regular-file test and is left alone.
  if (::lstat(file.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return;
  const auto text = readFile(file);
  const auto doc = text ? parseJson(*text) : std::nullopt;
  if (!doc || memberInt(*doc, "pid") != static_cast<std::int64_t>(::getpid()) || memberInt(*doc, "port") != port) return;
  // Still the file just read, not one written over it meanwhile.
  struct stat now {};
  // A file replaced by renaming a new one over it has another inode, even under the same name.
  if (::lstat(file.c_str(), &now) != 0 || now.st_ino != before.st_ino || now.st_dev != before.st_dev) return;
  ::unlink(file.c_str());
}

}  // namespace

// Construction takes two steps because weak_from_this() works only once a shared_ptr owns the
// object, which is not yet so inside the constructor. The server comes last, since its factory is
// given the constructed controller.
std::shared_ptr<AppCore> AppCore::create(LaunchOptions options, CoreServices services) {
  std::shared_ptr<AppCore> core(new AppCore(std::move(options), std::move(services)));
  core->construct();
  auto& make = core->services_.makeServer;
  core->server_ = make ? make(*core) : nullptr;
  if (!core->server_) core->server_ = std::make_shared<NoApiServer>();
  return core;
}

AppCore::AppCore(LaunchOptions options, CoreServices services)
    : opts_(std::move(options)), services_(std::move(services)), main_(services_.mainQueue) {
  if (!main_) throw std::invalid_argument("the controller needs the main queue");
  if (!services_.env) services_.env = systemEnv;
}

AppCore::~AppCore() {
  // The server's event stream reads the controller on its tick; it stops
  // before anything of ours goes.
  server_.reset();
  // Timers first: nothing of ours may run while the services go.
  poll_.timer.reset();
  // The content threads use the services; they end before any goes.
  stopContentWork();
}

// Tries the explicit option, the installed layout, the build tree and the current directory, in
// that order. The option is taken as given; the installed and build folders must contain "mods".
// For example, /usr/bin/ondrel leads to /usr/share/ondrel.
fs::path AppCore::findResourceDir(const LaunchOptions& opts, const fs::path& executable) {
  if (opts.resources) return fs::path(*opts.resources);
  std::error_code ec;
  const fs::path dir = executable.parent_path();
  if (!dir.empty()) {
    // Installed: <prefix>/bin/ondrel beside <prefix>/share/ondrel.
    const fs::path installed = dir.parent_path() / "share" / "ondrel";
    if (fs::is_directory(installed / "mods", ec)) return installed;
    // Build tree: <build>/main/shell/ondrel under <build>/resources.
    for (fs::path up = dir; !up.empty() && up != up.root_path(); up = up.parent_path()) {
      // CMakeCache.txt marks the root of the build tree; the climb ends there even when it has no
      // resources.
      if (fs::is_regular_file(up / "CMakeCache.txt", ec)) {
        if (fs::is_directory(up / "resources" / "mods", ec)) return up / "resources";
        break;
      }
    }
  }
  return fs::current_path(ec);
}

// The order is fixed by use: the catalog's roots come from the content store, the styles need the
// catalog, and the takes borrow the host, MIDI, config and styles. A CoreError leaves create()
// without a controller.
void AppCore::construct() {
  // Older data is copied once per data location; a test run copies only
  // from an older root it names.
  const bool copyLegacy = opts_.dataDir ? opts_.legacyDir.has_value() : !opts_.test;
  const UserFolders folders = services_.userFolders ? *services_.userFolders : userFolders(services_.env);
  paths_ = std::make_unique<Paths>(opts_.dataDir, opts_.legacyDir, copyLegacy, folders);

  std::error_code ec;
  // /proc/self/exe links to the running program; if it cannot be read the path is empty, and the
  // search falls through to the current directory.
  fs::path exe = services_.executable ? *services_.executable : fs::read_symlink("/proc/self/exe", ec);
  resourceDir_ = findResourceDir(opts_, exe);

  content_ = makeContentUpdater(*paths_, resourceDir_ / "mods", opts_, services_.env, resourceDir_, services_.http);
  mods_ = std::make_shared<ModCatalog>(modRoots(content_ ? content_->store().get() : nullptr, resourceDir_, *paths_));
  RoomIRs::shared().setDirectory(resourceDir_ / "room");
  styles_ = std::make_unique<StyleStore>(mods_, paths_->styles(),
                                             [this](const std::string& line) { log_.add("app", "", line); });
  banks_ = std::make_unique<BankCache>();

  // A saved mod that is gone or not ready gives way to the first ready one.
  std::optional<ModManifest> start = mods_->get(savedModId());
  if (!start || !start->ready()) start = mods_->firstReady();
  if (!start) throw CoreError("không tìm thấy dòng sax nào trong " + resourceDir_.string() + "/mods");

  // The device first: it may look for its output while the bank loads.
  std::unique_ptr<AudioDevice> device = services_.audioDevice ? services_.audioDevice() : nullptr;
  if (!device) throw CoreError("không có thiết bị âm thanh");
  auto bank = banks_->get(*start);
  cfg_ = std::make_shared<Config>();
  host_ = std::make_unique<AudioHost>(bank, cfg_, std::move(device), *main_);
  host_->setManageDevice(!opts_.test);
  MidiManager::Options midiOptions;
  midiOptions.system = services_.midiSystem;
  midiOptions.mainQueue = main_;
  midi_ = std::make_unique<MidiManager>(*cfg_, std::move(midiOptions));
  setActiveModId(start->id);

  buildTakes(folders);
  if (persists()) migratedStyles_ = styles_->migrateLegacy(paths_->profiles());
}

// Returns "alto" when nothing is persisted or the file names no mod. It also sets
// settingsFile_.keptOff from the outcome of the read, so it is more than a getter.
std::string AppCore::savedModId() {
  std::string id = "alto";
  if (!persists()) return id;
  // An unusable file is moved aside here, before anything could save over it.
  ReadBackRules rules;
  rules.what = "file cài đặt";
  rules.check = [](const Json& doc) { return settingsProblem(doc); };
  rules.report = [this](const std::string& line) { log_.add("app", "", line); };
  const ReadBack saved = readBack(paths_->settings(), rules);
  settingsFile_.keptOff = saved.keepOff();
  if (saved.doc)
    if (auto mod = memberString(*saved.doc, "mod")) id = *mod;
  return id;
}

void AppCore::buildTakes(const UserFolders& folders) {
  desktop_ = services_.desktop ? services_.desktop : std::make_shared<GioDesktop>(*main_);
  Trash::Options trash;
  trash.dataHome = folders.appSupport;
  // These are plain references, so the services must stay in place for as long as takes_ lives.
  takes_ = std::make_unique<Takes>(Takes::Services{
      *host_, *midi_, *cfg_, log_, *paths_, *styles_, *mods_, styleWriteLock_, *desktop_,
      [this] {
        // Both ids are copied under one lock, so they belong to the same moment.
        std::lock_guard guard(selection_.lock);
        return TakeControl::ActiveIds{selection_.style, selection_.mod};
      },
      Trash(trash)});
  // Needs takes_ already built, for its captures folder. The config hook holds a shared pointer of
  // its own.
  replays_ = std::make_unique<Replays>(
      RenderServices{*mods_, *styles_, *banks_}, log_,
      Replays::Folders{takes_->capturesDir(), paths_->replays(), paths_->exports()},
      Replays::Hooks{[cfg = cfg_] { return cfg->snapshot(true); },
                     [](const std::string& text, const std::string& fallback) { return safeName(text, fallback); }},
      buildTag());
}

// The controller stays alive while the task runs but not while it waits; after its end the task
// does nothing. Call this only once a shared_ptr owns the controller, or the weak pointer is empty
// from the start.
std::function<void()> AppCore::weakTask(std::function<void(AppCore&)> work) {
  return [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  };
}

// Settings are loaded before the host starts, and the callbacks are in place before MIDI starts,
// so no early event goes unheard. The poll timer comes last, when all it reads is running.
void AppCore::start() {
  recoverLeftovers();
  loadSettings();
  logStartupCopies();
  if (opts_.test) {
    std::lock_guard guard(held_.lock);
    // Runs after loadSettings(), so held_ keeps the loaded values while the live ones are set to
    // 0.
    for (const char* key : {"monitorVolume", "localOff"}) {
      held_.values[key] = cfg_->value(key);
      cfg_->set(key, 0);
    }
  }
  host_->start();
  wireCallbacks();
  if (!opts_.test) {
    midi_->start(midiFollow_.savedMode);
    midiFollow_.started = true;
  }
  server_->start(0);
  // Saved and deleted styles reach the account from here on.
  styles_->setOnChange([weak = weak_from_this()](const std::string& id, bool deleted) {
    if (auto self = weak.lock()) self->account().styleChanged(id, deleted);
  });
  if (persists()) account().start();
  startContentChecks();
  poll_.timer = main_->repeat(std::chrono::milliseconds(50), weakTask([](AppCore& self) { self.pollFluteActions(); }));
}

void AppCore::logStartupCopies() {
  if (!migratedStyles_.empty())
    log_.add("app", "", "Đã chuyển " + formatInt(static_cast<std::int64_t>(migratedStyles_.size())) +
                            " bản sax cũ thành style của Zidu");
  if (!paths_->legacyCopy.empty()) {
    std::string joined;
    // The separator goes only between entries: "a" and "b" become "a; b".
    for (const auto& line : paths_->legacyCopy) joined += (joined.empty() ? "" : "; ") + line;
    log_.add("app", "", "Đã chép dữ liệu của bản cũ (Pemblo/Vurline) sang Ondrel (" + joined + ")");
  }
}

void AppCore::wireCallbacks() {
  const std::weak_ptr<AppCore> weak = weak_from_this();
  host_->setOnOutputChange([weak] {
    if (auto self = weak.lock()) self->log_.add("app", "", "Đầu ra âm thanh → " + self->host_->outputName());
  });
  host_->setOnAudioRestart([weak](const std::string& message) {
    if (auto self = weak.lock()) self->log_.add("app", "", message);
  });
  // Input read by a thread of its own plays a fixed time after it arrived;
  // input that arrives on the output's own cycle (JACK) plays in that cycle,
  // and reaches the take's log afterwards.
  midi_->setOnEvent([weak](const Ev& ev, MidiTimeStamp arrived) {
    if (auto self = weak.lock()) self->host_->midiEventAt(ev, arrived);
  });
  // The first callback uses a plain host pointer and takes no weak lock for each event, so MIDI
  // delivery must end before host_ goes.
  midi_->setOnEventNow([host = host_.get()](const Ev& ev, int frame) { host->eventNow(ev, frame); },
                       [weak](const Ev& ev, MidiTimeStamp arrived) {
                         if (auto self = weak.lock()) self->host_->logEvent(ev, arrived);
                       });
  midi_->setOnChange([weak] {
    if (auto self = weak.lock()) self->midiChanged();
  });
  // The hook is copied here, during start(); setting shareFiles later has no effect.
  if (shareFiles)
    takes_->files().setShareHook([hook = shareFiles](const std::vector<fs::path>& files, const Json& rect) {
      // A rect that is not an object gives no anchor, and members that are not numbers are left
      // out: {"x": 10, "y": "a"} keeps only x.
      std::optional<std::map<std::string, double>> anchor;
      if (rect.is_object()) {
        anchor.emplace();
        for (auto it = rect.begin(); it != rect.end(); ++it)
          if (it->is_number()) (*anchor)[it.key()] = it->get<double>();
      }
      hook(files, anchor);
    });
}

// MIDI may report a change that leaves the same source connected, so the log gets a line only when
// the text differs. An empty text means no source; a source "Flute" of type "usb" reads "Flute
// (USB)".
void AppCore::midiChanged() {
  std::string desc;
  if (auto source = midi_->connected()) {
    const std::string& type = source->type;
    const std::string label = type == "usb" ? "USB" : type == "bluetooth" ? "Bluetooth" : type;
    desc = source->name + " (" + label + ")";
  }
  if (desc == midiFollow_.lastDescription) return;
  log_.add("app", "", desc.empty() ? "Đã ngắt kết nối sáo" : "Đã kết nối sáo: " + desc);
  midiFollow_.lastDescription = desc;
}

// Turns two running counters into style steps. Each poll acts on the difference since the last
// one, so several presses between polls become one jump.
void AppCore::pollFluteActions() {
  const std::shared_ptr<const Telemetry> tele = host_->liveTelemetry();
  if (!tele) return;
  const double n = tele->get(TL::appNext);
  const double p = tele->get(TL::appPrev);
  // Only a weak pointer to the telemetry is kept, so a replaced engine's data can go; an expired
  // pointer also counts as a new engine.
  if (poll_.engine.lock() != tele) {
    // The first poll, or a new engine whose counts start again from 0.
    poll_.engine = tele;
    poll_.seenNext = n;
    poll_.seenPrev = p;
    return;
  }
  // If next went from 5 to 8 and prev from 2 to 3, this is 3 - 1 = 2 steps forward.
  const std::int64_t steps = saturateToInt64(n - poll_.seenNext) - saturateToInt64(p - poll_.seenPrev);
  // Stored before the early returns below, so presses that find no style are dropped and not
  // replayed later.
  poll_.seenNext = n;
  poll_.seenPrev = p;
  if (steps == 0) return;
  const auto styles = styles_->forMod(activeModId());
  if (styles.empty()) return;
  const std::string active = activeStyleId();
  // Stays 0 when the active style is not in this mod's list, so stepping then counts from the
  // first style.
  std::int64_t i = 0;
  for (std::size_t k = 0; k < styles.size(); ++k)
    if (styles[k].id == active) {
      i = static_cast<std::int64_t>(k);
      break;
    }
  const auto count = static_cast<std::int64_t>(styles.size());
  // Wraps both ways, although C++ remainders keep the sign: with 4 styles, i = 0 and one step
  // back, -1 becomes -1 + 4 = 3, the last. Reducing steps first keeps a huge saturated count from
  // overflowing the sum.
  const std::int64_t j = ((i + steps % count) % count + count) % count;
  try {
    selectStyle(styles[static_cast<std::size_t>(j)].id, "flute");
  } catch (const std::exception&) {
    // A gesture that cannot switch is dropped.
  }
}

// Built on first use, from whichever thread asks first. The factory must not call account()
// itself, as call_once would then wait on itself; if it throws, the next call tries again.
AccountLink& AppCore::account() {
  std::call_once(account_.once, [this] {
    if (services_.makeAccount) account_.service = services_.makeAccount(*this);
    if (!account_.service) account_.service = std::make_shared<NoAccountLink>();
  });
  return *account_.service;
}

// Also built on first use. Its events reach the host through a weak pointer, so one that falls due
// after the controller's end is dropped.
Scheduler& AppCore::scheduler() {
  std::call_once(scheduler_.once, [this] {
    scheduler_.service = std::make_unique<Scheduler>([weak = weak_from_this()](const Ev& ev) {
      if (auto self = weak.lock()) self->host_->midiEvent(ev);
    });
  });
  return *scheduler_.service;
}

// Call this before the controller is released: the destructor neither saves settings nor closes a
// capture. Content work ends first, then the capture, then MIDI.
void AppCore::shutdown() {
  // A download in progress is abandoned, a bank swap under way completes.
  stopContentWork();
  // A running capture's log is flushed and closed, its audio finished.
  takes_->control().shutdown();
  midi_->shutdown();
  // A controller that never loaded its settings would write defaults over them.
  if (persists() && settingsFile_.loaded) saveSettingsNow();
  // server_ is reset only in the destructor, so its port can still be asked here.
  removeOwnServerInfo(paths_->serverInfo(), server_ ? server_->port() : 0);
}

// ---- Shared state ----

std::string AppCore::activeStyleId() const {
  // Style and mod have separate getters, so two calls in a row may pair values from different
  // moments; code that needs a matching pair must read both under one lock, as the hook in
  // buildTakes() does.
  std::lock_guard guard(selection_.lock);
  return selection_.style;
}

void AppCore::setActiveStyleId(const std::string& id) {
  std::lock_guard guard(selection_.lock);
  selection_.style = id;
}

std::string AppCore::activeModId() const {
  std::lock_guard guard(selection_.lock);
  return selection_.mod;
}

void AppCore::setActiveModId(const std::string& id) {
  std::lock_guard guard(selection_.lock);
  selection_.mod = id;
}

std::map<std::string, std::string> AppCore::lastStyle() const {
  // Returns a copy, so the caller can walk it without the lock; changes to it count only when
  // passed to setLastStyle(), which replaces the whole map.
  std::lock_guard guard(selection_.lock);
  return selection_.lastStyle;
}

void AppCore::setLastStyle(std::map<std::string, std::string> map) {
  std::lock_guard guard(selection_.lock);
  selection_.lastStyle = std::move(map);
}

// The selection lock is released before the catalog is asked. The result is a copy of the
// manifest, or nothing when the catalog has no such mod.
std::optional<ModManifest> AppCore::activeMod() const { return mods_->get(activeModId()); }

// Asks the host each time, since the bank can be swapped; the shared pointer keeps the returned
// one valid after a swap.
std::shared_ptr<const Bank> AppCore::bank() const { return host_->bank(); }

}  // namespace ondrel
