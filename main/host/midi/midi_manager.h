#pragma once
// MIDI input from the wind controller: lists the system's sources, keeps one
// of them connected (chosen automatically by name and transport, by hand, or
// none), turns its bytes into events for the audio host, repairs a breath
// left hanging, writes a raw capture of the stream on request, and speaks
// Local Control to the instrument when its own sound should be off.
//
// Threads: start, connect, select, refresh, sendLocal and shutdown run on the
// main thread; the receive path on the MIDI service's read thread; the
// breath watchdog and the capture flush on their own serial queues; the
// readers on any thread.
//
// A service that receives on the audio thread (JACK: realtimeInput) gets a
// receive path in two halves: the real-time half is a type of its own
// (midi_realtime_receiver.h), and the manager's input thread follows it with
// capture lines, the latency estimate and the take's log (onArrived), or the
// ordinary delivery (onEvent) of events that no audio cycle followed. Both
// halves keep what they learn of the input in one MidiInputState. A key held
// across a gap the service reports is let go once the breath rests
// (stale_keys.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/main_queue.h"
#include "common/serial_queue.h"
#include "engine/events/event.h"
#include "host/midi/midi_input_state.h"
#include "host/midi/midi_realtime_receiver.h"
#include "host/midi/midi_source_info.h"
#include "host/midi/midi_system.h"

namespace ondrel {

class Config;

struct MidiManagerOptions {
  // The MIDI service; none: chosen from the environment on first use.
  std::shared_ptr<MidiSystem> system;
  // The main thread's queue, which must outlive the manager; none: the
  // GLib default main context.
  MainQueue* mainQueue = nullptr;
  // Clocks; none: CLOCK_MONOTONIC (host time, flush window, uptime) and the
  // system clock (activity times).
  std::function<MidiTimeStamp()> hostNow;
  std::function<std::chrono::system_clock::time_point()> wallNow;
  std::chrono::nanoseconds captureFlushInterval = std::chrono::milliseconds(500);
};

class MidiManager {
 public:
  using EventHandler = std::function<void(const Ev&)>;
  // With when the event arrived (host clock; 0 for the watchdog's rescue,
  // which is due at once).
  using TimedEventHandler = std::function<void(const Ev&, MidiTimeStamp arrived)>;
  // On the audio thread: the event, at frame `frame` of the cycle rendered next.
  using EventNowHandler = std::function<void(const Ev&, int frame)>;
  using ChangeHandler = std::function<void()>;

  using Options = MidiManagerOptions;

  // The capture as one reading: running, seconds since its start (0 when
  // none runs), messages of the running or last capture, the running
  // capture's file (none after the stop).
  struct CaptureState {
    bool active = false;
    double seconds = 0;
    std::int64_t messages = 0;
    std::optional<std::filesystem::path> file;
  };

  struct CaptureResult {
    std::filesystem::path url;
    std::int64_t messages = 0;  // lines the file holds
    double seconds = 0;
    std::int64_t lost = 0;      // lines the file refused (a full disk)
  };

  // Touches no MIDI.
  explicit MidiManager(Config& cfg, Options options = {});
  ~MidiManager();
  MidiManager(const MidiManager&) = delete;
  MidiManager& operator=(const MidiManager&) = delete;

  const std::string nameHint = "Lumaro";

  // Every parsed input event, one call at a time (read thread, input thread
  // or watchdog); the second form also hears when it arrived.
  void setOnEvent(EventHandler handler);
  void setOnEvent(TimedEventHandler handler);
  // Input that arrives on the audio thread with a cycle after it: `now`
  // takes each event there (it must neither block nor allocate), then
  // `arrived` hears of it on the input thread, with when it arrived; onEvent
  // does not. Without them such input takes the onEvent road too. Set before
  // start.
  void setOnEventNow(EventNowHandler now, TimedEventHandler arrived);
  // Told after every connection pass, on the main thread.
  void setOnChange(ChangeHandler handler);

  // ---- Sources and connection (main thread unless noted) ----

  // Creates the client "Pemblo" with its ports "in" and "out" and connects
  // the source the mode chooses.
  void start(const std::string& mode = "auto");
  // Every source of the system, online and offline. Any thread.
  std::vector<MidiSourceInfo> sources();
  // "usb", "bluetooth", "network", "virtual" or "other".
  static std::string transport(const MidiSourceDesc& source);
  static std::string displayName(const MidiSourceDesc& source);
  // The source the current mode chooses now. Any thread.
  std::optional<MidiSourceInfo> target();
  // "auto", "off", a source's id or its name (letter case ignored); sets the
  // mode and reconnects. False when nothing matched, and nothing changes.
  bool select(std::string_view text);
  // Connects the target if it is not already the connected source.
  void refresh();
  void connect(const std::optional<MidiSourceInfo>& source, bool force);
  // Local Control on (127) or off (0) to `near`, else the connected source.
  void sendLocal(bool on, const std::optional<MidiSourceInfo>& near = std::nullopt);
  // At program end: gives the instrument its own sound back if it was taken.
  void shutdown();

  // ---- Readers (any thread) ----

  std::optional<MidiSourceInfo> connected() const;
  std::string mode() const;
  std::optional<std::int32_t> manualID() const;
  std::optional<std::chrono::system_clock::time_point> lastActivity() const;
  std::int64_t dropped() const { return input_.dropped.load(std::memory_order_relaxed); }
  std::optional<int> breathCCSeen() const;
  // "normal" (breath on controller 2), "midi" (11 or 74), or nothing yet.
  std::optional<std::string> fluteMode() const;
  std::optional<double> inputLatencyMs() const;
  std::int64_t breathRescues() const { return watchdog_.rescues.load(std::memory_order_relaxed); }

  // ---- Raw capture ----

  // Starts writing every received message to a new file; nothing when a
  // capture runs. Throws std::system_error when the file cannot be created
  // (an existing file is never replaced).
  void startCapture(const std::filesystem::path& url);
  // Nothing when no capture was running.
  std::optional<CaptureResult> stopCapture();
  bool capturing() const;
  double captureSeconds() const;
  std::int64_t capCount() const;
  std::optional<std::filesystem::path> capturePath() const;
  // The readers above in one consistent reading under the capture lock.
  CaptureState captureState() const;

 private:
  // Lets callbacks of other threads reach the manager only while it lives.
  struct Guard {
    std::shared_mutex mutex;
    MidiManager* self = nullptr;
  };

  MidiSystem& system();
  double hostSeconds() const { return static_cast<double>(hostNow_()) * kHostTicksToSeconds; }
  std::int64_t wallNs() const;
  void setConnected(std::optional<MidiSourceInfo> source);
  void sendLocalControl(const MidiSourceInfo& source, std::uint8_t value);

  // The read thread's receive path (services that are not real-time).
  void receive(MidiPacketList list);
  void emit(const Ev& ev, MidiTimeStamp arrived);
  // The input thread, behind the real-time half.
  void followLoop();
  void follow(const MidiArrival& arrival);
  void stopFollower();
  void noteLatency(MidiTimeStamp stamp, MidiTimeStamp now);
  void captureLines(MidiTimeStamp at, std::span<const std::uint8_t> bytes);
  void startWatchdogOnce();
  void watchdogTick();

  void flushCapture();
  void closeCapture(std::optional<CaptureResult>* result);

  // What the manager was made with.
  Config& cfg_;
  std::shared_ptr<MidiSystem> system_;
  std::once_flag systemOnce_;
  std::unique_ptr<MainQueue> ownMain_;
  MainQueue* main_;
  std::function<MidiTimeStamp()> hostNow_;
  std::function<std::chrono::system_clock::time_point()> wallNow_;
  std::chrono::nanoseconds captureFlushInterval_;
  std::shared_ptr<Guard> guard_;

  // Source selection: written on the main thread, copied by readers.
  struct Selection {
    mutable std::mutex lock;
    std::string mode = "auto";
    std::optional<std::int32_t> manualID;
    std::optional<MidiSourceInfo> connected;
    ChangeHandler onChange;  // main thread only
  };
  Selection selection_;

  // The receive path: what it knows of the input, where events go, and the
  // latency estimate.
  MidiInputState input_;
  struct Delivery {
    std::mutex lock;          // one onEvent call at a time
    TimedEventHandler onEvent;  // under lock
    // The real-time half's (set before start).
    EventNowHandler onEventNow;
    TimedEventHandler onArrived;
  };
  Delivery delivery_;
  struct Latency {
    mutable std::mutex lock;
    double ema = -1;  // seconds; -1 none yet
  };
  Latency latency_;
  bool inputOpen_ = false;  // createInputPort was called

  // The real-time half (JACK) and the input thread that follows it.
  std::unique_ptr<MidiRealtimeReceiver> realtime_;
  struct Follower {
    std::atomic<bool> stop{false};
    std::thread thread;
  };
  Follower follower_;

  // The breath watchdog (input_.breath holds the value it watches).
  struct Watchdog {
    std::atomic<std::int64_t> rescues{0};
    std::once_flag once;
    std::unique_ptr<SerialQueue> queue;
    std::unique_ptr<QueueTimer> timer;
  };
  Watchdog watchdog_;

  // The capture. control serialises start and stop (never taken by the
  // receive path or the capture queue); lock guards the fields below it.
  struct Capture {
    std::mutex control;
    std::unique_ptr<SerialQueue> queue;
    std::unique_ptr<QueueTimer> timer;
    mutable std::mutex lock;
    int fd = -1;
    std::string buffer;
    double start = 0;
    std::int64_t count = 0;
    std::int64_t written = 0;  // whole lines in the file
    std::int64_t lost = 0;     // lines a failed write lost
    std::int64_t end = 0;      // bytes of whole lines in the file
    int broken = -1;           // a file that could not be cut back: closed at the stop
    std::optional<std::filesystem::path> url;
  };
  Capture capture_;
};

}  // namespace ondrel
