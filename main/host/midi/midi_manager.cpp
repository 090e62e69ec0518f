// Sources, choice and connection; Local Control.
#include "host/midi/midi_manager.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "common/thread_name.h"
#include "host/midi/midi_backend.h"
#include "settings/config.h"

namespace ondrel {

namespace {

constexpr std::uint8_t kLocalControl = 122;

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, which the bytes of a UTF-8 name can be where
  // char is signed; hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A lower rank is preferred when several sources match the name hint. The 5 is for a type
// transport() does not return.
int transportRank(std::string_view type) {
  if (type == "usb") return 0;
  if (type == "bluetooth") return 1;
  if (type == "network" || type == "other") return 2;
  if (type == "virtual") return 9;
  return 5;
}

// An optional sign and digits only, within the signed 32-bit range.
std::optional<std::int32_t> parseSourceId(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto v = parseInt(text);
  // Checked before the narrowing cast, so 2147483648 is refused instead of wrapping to
  // -2147483648, which could be another source's id.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

}  // namespace

// main_ reads ownMain_, so ownMain_ must stay declared before it in the class: members are
// initialised in declaration order, not in the order written here.
MidiManager::MidiManager(Config& cfg, Options options)
    : cfg_(cfg),
      system_(std::move(options.system)),
      ownMain_(options.mainQueue ? nullptr : std::make_unique<GlibMainQueue>()),
      main_(options.mainQueue ? options.mainQueue : ownMain_.get()),
      hostNow_(options.hostNow ? std::move(options.hostNow) : std::function<MidiTimeStamp()>(hostTimeNow)),
      wallNow_(options.wallNow ? std::move(options.wallNow)
                               : std::function<std::chrono::system_clock::time_point()>(
                                     [] { return std::chrono::system_clock::now(); })),
      captureFlushInterval_(options.captureFlushInterval),
      guard_(std::make_shared<Guard>()) {
  guard_->self = this;
}

MidiManager::~MidiManager() {
  // A handler on the audio thread cannot see the guard: the service lets go
  // of it first.
  if (inputOpen_) system_->closeInput();
  // Comes after closeInput, so the real-time half hands over nothing more, and before the members
  // its thread uses are destroyed.
  stopFollower();
  {
    // Waits for a callback of another thread that is inside the manager now;
    // later ones find it gone.
    std::unique_lock lock(guard_->mutex);
    guard_->self = nullptr;
  }
  watchdog_.timer.reset();
  watchdog_.queue.reset();
  std::lock_guard control(capture_.control);
  if (capture_.queue) {
    capture_.timer.reset();
    // The file is closed on the capture queue, in turn with the work already queued there; the
    // null result means that nobody asks for the figures.
    capture_.queue->sync([this] { closeCapture(nullptr); });
    capture_.queue.reset();
  }
}

// sources() and target() may come first from any thread, so call_once lets one caller open the
// service while the others wait. A service given in the options is kept.
MidiSystem& MidiManager::system() {
  std::call_once(systemOnce_, [this] {
    if (!system_) system_ = openMidiSystem("Pemblo");
  });
  return *system_;
}

void MidiManager::setOnEvent(EventHandler handler) {
  TimedEventHandler timed;
  // An empty handler has to stay empty: wrapped in the lambda it would look set, and calling it
  // would throw std::bad_function_call.
  if (handler) timed = [handler = std::move(handler)](const Ev& ev, MidiTimeStamp) { handler(ev); };
  setOnEvent(std::move(timed));
}

void MidiManager::setOnEvent(TimedEventHandler handler) {
  std::lock_guard lock(delivery_.lock);
  delivery_.onEvent = std::move(handler);
}

// Takes no lock, so it has to come before start, which passes onEventNow to the receiver and
// starts the input thread.
void MidiManager::setOnEventNow(EventNowHandler now, TimedEventHandler arrived) {
  delivery_.onEventNow = std::move(now);
  delivery_.onArrived = std::move(arrived);
}

void MidiManager::setOnChange(ChangeHandler handler) { selection_.onChange = std::move(handler); }

void MidiManager::start(const std::string& mode) {
  {
    std::lock_guard lock(selection_.lock);
    selection_.mode = mode;
  }
  auto& sys = system();
  std::weak_ptr<Guard> weak = guard_;
  // Set-up changes may be told on another thread, while connecting belongs to the main thread, so
  // the handler only posts. The posted call checks the guard again, because the manager may go
  // between the post and its run. It holds the guard's shared lock through connect, so an onChange
  // handler must not destroy the manager.
  sys.createClient("Pemblo", [weak] {
    auto guard = weak.lock();
    if (!guard) return;
    std::shared_lock lock(guard->mutex);
    if (!guard->self) return;
    guard->self->main_->post([weak] {
      auto alive = weak.lock();
      if (!alive) return;
      std::shared_lock aliveLock(alive->mutex);
      if (alive->self) alive->self->connect(alive->self->target(), false);
    });
  });
  if (sys.realtimeInput()) {
    // Its handler runs on the audio thread: the manager stops it before it
    // goes (closeInput), so it needs no guard.
    realtime_ = std::make_unique<MidiRealtimeReceiver>(input_, cfg_, sys, hostNow_, wallNow_, delivery_.onEventNow);
    // The thread that follows the receiver runs before the port exists, since packets may arrive
    // as soon as the port is made.
    follower_.thread = std::thread([this] { followLoop(); });
    nameThread(follower_.thread, "pemblo.midi.input");
    sys.createInputPort("in", [receiver = realtime_.get()](MidiPacketList list) { receiver->receive(list); });
  } else {
    sys.createInputPort("in", [weak](MidiPacketList list) {
      auto guard = weak.lock();
      if (!guard) return;
      std::shared_lock lock(guard->mutex);
      if (guard->self) guard->self->receive(list);
    });
  }
  inputOpen_ = true;
  sys.createOutputPort("out");
  connect(target(), false);
}

// The words are looked for in order in the lower-cased owner, so an owner that holds both "usb"
// and "network" is "usb". No entity means "virtual"; an entity without a driver owner means
// "other".
std::string MidiManager::transport(const MidiSourceDesc& source) {
  if (!source.hasEntity) return "virtual";
  if (!source.driverOwner) return "other";
  const std::string owner = lower(*source.driverOwner);
  auto has = [&](std::string_view word) { return owner.find(word) != std::string::npos; };
  if (has("usb")) return "usb";
  if (has("bluetooth") || has("btle") || has("ble")) return "bluetooth";
  if (has("iac")) return "virtual";
  if (has("rtp") || has("network")) return "network";
  return "other";
}

std::string MidiManager::displayName(const MidiSourceDesc& source) { return source.displayName.value_or("?"); }

std::vector<MidiSourceInfo> MidiManager::sources() {
  std::vector<MidiSourceInfo> out;
  for (const auto& d : system().sources()) {
    out.push_back(MidiSourceInfo{d.uniqueId, displayName(d), transport(d), d.offline, d.endpoint});
  }
  return out;
}

// Offline sources are left out first, so a source chosen by hand that is offline gives nothing,
// not a substitute. A mode other than "off" and "manual" chooses automatically.
std::optional<MidiSourceInfo> MidiManager::target() {
  std::vector<MidiSourceInfo> online;
  for (auto& s : sources())
    if (!s.offline) online.push_back(std::move(s));
  std::string mode;
  std::optional<std::int32_t> manual;
  {
    std::lock_guard lock(selection_.lock);
    mode = selection_.mode;
    manual = selection_.manualID;
  }
  if (mode == "off") return std::nullopt;
  if (mode == "manual") {
    if (!manual) return std::nullopt;
    for (const auto& s : online)
      if (s.id == *manual) return s;
    return std::nullopt;
  }
  const std::string hint = lower(nameHint);
  std::vector<MidiSourceInfo> candidates;
  for (const auto& s : online)
    if (lower(s.name).find(hint) != std::string::npos) candidates.push_back(s);
  // The stable sort keeps the service's order among equal ranks. With a matching name on Bluetooth
  // (1) and on USB (0), USB is taken.
  std::stable_sort(candidates.begin(), candidates.end(), [](const MidiSourceInfo& x, const MidiSourceInfo& y) {
    return transportRank(x.type) < transportRank(y.type);
  });
  // A virtual source that matches the hint still wins over a USB source that does not; the loop
  // below runs only when no name matched.
  if (!candidates.empty()) return candidates.front();
  for (const auto& s : online)
    if (s.type != "virtual") return s;
  return std::nullopt;
}

// "auto" and "off" are compared exactly and before any source, and both clear the manual id. An id
// is tried before a name, so a source named "12" is found by name only if no source has id 12.
// Offline sources match too: the call then returns true, but nothing is connected until the source
// is online.
bool MidiManager::select(std::string_view text) {
  std::string mode;
  std::optional<std::int32_t> manual;
  if (text == "auto") {
    mode = "auto";
  } else if (text == "off") {
    mode = "off";
  } else {
    const auto all = sources();
    std::optional<std::int32_t> found;
    if (auto id = parseSourceId(text)) {
      for (const auto& s : all)
        if (s.id == *id) {
          found = s.id;
          break;
        }
    }
    if (!found) {
      const std::string wanted = lower(text);
      for (const auto& s : all)
        if (lower(s.name) == wanted) {
          found = s.id;
          break;
        }
    }
    if (!found) return false;
    mode = "manual";
    manual = found;
  }
  {
    // Mode and id change under one lock, so target() on another thread cannot pair the new mode
    // with the old id.
    std::lock_guard lock(selection_.lock);
    selection_.mode = mode;
    selection_.manualID = manual;
  }
  // Forced, so that choosing the connected source again reconnects it and opens a new flush
  // window.
  connect(target(), true);
  return true;
}

void MidiManager::refresh() { connect(target(), false); }

void MidiManager::setConnected(std::optional<MidiSourceInfo> source) {
  std::lock_guard lock(selection_.lock);
  selection_.connected = std::move(source);
}

// Sources are compared by id. With id 5 connected, an unforced call for 5 leaves the connection
// alone, one for 7 swaps it, and one with no source only disconnects.
void MidiManager::connect(const std::optional<MidiSourceInfo>& source, bool force) {
  const auto current = connected();
  const bool changes = force || (source ? (!current || current->id != source->id) : current.has_value());
  if (changes) {
    auto& sys = system();
    const bool localOff = cfg_.get(ParamId::localOff) > 0.5;
    if (current) {
      sys.disconnectSource(current->endpoint);
      // Gives the old instrument its own sound back before it is forgotten.
      if (localOff) sendLocalControl(*current, 127);
      setConnected(std::nullopt);
    }
    if (source) {
      const double window = cfg_.get(ParamId::flushSeconds);
      const auto windowNs = saturateToInt64(std::max(window, 0.0) * 1e9);
      // Set before connecting, so that the first packets already fall inside the window. A
      // flushSeconds of 0.5 adds 500000000 ns; a negative one counts as 0 and drops nothing that
      // arrives from now on.
      input_.flushUntil.store(hostNow_() + windowNs, std::memory_order_release);
      // A refused connection is no connection: the status must not name it.
      if (sys.connectSource(source->endpoint)) {
        setConnected(source);
        // Sent only once the connection stands, so an instrument whose connection was refused is
        // not silenced.
        if (localOff) sendLocalControl(*source, 0);
      }
    }
  }
  // Runs even when nothing changed, and without the selection lock, so the handler may call
  // connected() or mode().
  if (selection_.onChange) selection_.onChange();
}

void MidiManager::sendLocalControl(const MidiSourceInfo& source, std::uint8_t value) {
  auto& sys = system();
  for (MidiEndpoint dest : sys.entityDestinations(source.endpoint)) {
    // Local Control is a channel message and is sent on all sixteen channels, status 0xB0 to 0xBF;
    // channel 0 off is B0 7A 00. A source without destinations gets nothing.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
      const std::uint8_t msg[3] = {static_cast<std::uint8_t>(0xB0 + channel), kLocalControl, value};
      sys.send(dest, msg);
    }
  }
}

// Does not look at the localOff setting, unlike connect and shutdown: the caller decides.
void MidiManager::sendLocal(bool on, const std::optional<MidiSourceInfo>& near) {
  const auto source = near ? near : connected();
  if (!source) return;
  sendLocalControl(*source, on ? 127 : 0);
}

// Only sends; the source stays connected. The destructor does not send Local Control, so this has
// to be called before it.
void MidiManager::shutdown() {
  const auto current = connected();
  if (current && cfg_.get(ParamId::localOff) > 0.5) sendLocalControl(*current, 127);
}

// Returns a copy made under the lock, which stays valid when the main thread changes the
// connection.
std::optional<MidiSourceInfo> MidiManager::connected() const {
  std::lock_guard lock(selection_.lock);
  return selection_.connected;
}

std::string MidiManager::mode() const {
  std::lock_guard lock(selection_.lock);
  return selection_.mode;
}

std::optional<std::int32_t> MidiManager::manualID() const {
  std::lock_guard lock(selection_.lock);
  return selection_.manualID;
}

}  // namespace ondrel
