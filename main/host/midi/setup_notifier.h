#pragma once
// Turns the burst of notices a MIDI service sends for one change of the
// set-up (a device brings several ports, a client leaving removes all of
// its own) into one announcement, made on a thread of its own once the
// notices have stopped for a short while.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ondrel {

class SetupNotifier {
 public:
  static constexpr std::chrono::milliseconds kQuiet{40};

  // `announce` runs on the notifier's thread, one call at a time.
  explicit SetupNotifier(std::function<void()> announce);
  ~SetupNotifier();
  SetupNotifier(const SetupNotifier&) = delete;
  SetupNotifier& operator=(const SetupNotifier&) = delete;

  // A notice from the service; cheap and never blocks for long.
  void poke();

 private:
  void run();

  std::function<void()> announce_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point lastPoke_{};
  std::thread thread_;
};

}  // namespace ondrel
