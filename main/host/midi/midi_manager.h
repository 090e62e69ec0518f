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
// receive path in two halves. On the audio thread: the flush window, the
// parser, breath and activity tracking, and the hand-over of each event to
// the engine at its frame of the cycle rendered next (onEventNow), all
// without a lock or an allocation. Then, through a lock-free ring, on the
// manager's input thread: capture lines, the latency estimate and the
// take's log (onArrived), or the ordinary delivery (onEvent) of events that
// no audio cycle followed.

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
#include "engine/rt/realtime.h"
#include "engine/rt/spsc_byte_ring.h"
#include "host/midi/breath.h"
#include "host/midi/midi_parser.h"
#include "host/midi/midi_source_info.h"
#include "host/midi/midi_system.h"
#include "host/midi/stale_keys.h"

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
  std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::optional<int> breathCCSeen() const;
  // "normal" (breath on controller 2), "midi" (11 or 74), or nothing yet.
  std::optional<std::string> fluteMode() const;
  std::optional<double> inputLatencyMs() const;
  std::int64_t breathRescues() const { return breathRescues_.load(std::memory_order_relaxed); }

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
  std::optional<std::filesystem::path> capURL() const;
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
  void setConnected(std::optional<MidiSourceInfo> source);
  void sendLocalControl(const MidiSourceInfo& source, std::uint8_t value);

  void receive(MidiPacketList list);
  void emit(const Ev& ev, MidiTimeStamp arrived);
  // The real-time half of the receive path (audio thread), and the rest on
  // the input thread.
  void receiveNow(MidiPacketList list) noexcept ONDREL_NONBLOCKING;
  // Keys held across a gap the service reports become suspect.
  void noteInputGaps() noexcept ONDREL_NONBLOCKING;
  void followLoop();
  void follow(std::span<const std::byte> record);
  void stopFollower();
  void startWatchdogOnce();
  void watchdogTick();

  void flushCapture();
  void closeCapture(std::optional<CaptureResult>* result);

  Config& cfg_;
  std::shared_ptr<MidiSystem> system_;
  std::once_flag systemOnce_;
  std::unique_ptr<MainQueue> ownMain_;
  MainQueue* main_;
  std::function<MidiTimeStamp()> hostNow_;
  std::function<std::chrono::system_clock::time_point()> wallNow_;
  std::chrono::nanoseconds captureFlushInterval_;
  std::shared_ptr<Guard> guard_;

  ChangeHandler onChange_;  // main thread only

  // Selection state: written on the main thread, copied by readers.
  mutable std::mutex stateLock_;
  std::string mode_ = "auto";
  std::optional<std::int32_t> manualID_;
  std::optional<MidiSourceInfo> connected_;

  // Receive path.
  std::atomic<MidiTimeStamp> flushUntil_;
  std::atomic<std::int64_t> dropped_{0};
  std::atomic<int> breathCCSeen_{-1};              // -1: none yet
  std::atomic<std::int64_t> lastActivityNs_;       // since the epoch; min: none yet
  MidiParser parser_;                              // read thread only
  StaleKeys staleKeys_;                            // read thread only
  std::int64_t inputGapsSeen_ = 0;                 // read thread only
  mutable std::mutex latLock_;
  double latEMA_ = -1;
  std::mutex emitLock_;
  TimedEventHandler onEvent_;  // under emitLock_
  // The real-time half (set before start; read on the audio thread).
  EventNowHandler onEventNow_;
  TimedEventHandler onArrived_;
  std::unique_ptr<SpscByteRing> arrivals_;  // audio thread -> input thread
  std::atomic<std::int64_t> arrivalsLost_{0};
  std::counting_semaphore<> followerWake_{0};
  std::atomic<bool> followerStop_{false};
  std::thread follower_;
  bool inputOpen_ = false;  // createInputPort was called

  // Breath watchdog.
  BreathWatchdog breath_;
  std::atomic<std::int64_t> breathRescues_{0};
  std::once_flag watchdogOnce_;
  std::unique_ptr<SerialQueue> watchdogQueue_;
  std::unique_ptr<QueueTimer> watchdogTimer_;

  // Capture. capControl_ serialises start and stop (never taken by the read
  // thread or the capture queue); capLock_ guards the fields below it.
  std::mutex capControl_;
  std::unique_ptr<SerialQueue> capQueue_;
  std::unique_ptr<QueueTimer> capTimer_;
  mutable std::mutex capLock_;
  int capFd_ = -1;
  std::string capBuffer_;
  double capStart_ = 0;
  std::int64_t capCount_ = 0;
  std::int64_t capWritten_ = 0;  // whole lines in the file
  std::int64_t capLost_ = 0;     // lines a failed write lost
  std::int64_t capEnd_ = 0;      // bytes of whole lines in the file
  int capBroken_ = -1;           // a file that could not be cut back: closed at the stop
  std::optional<std::filesystem::path> capURL_;
};

}  // namespace ondrel
