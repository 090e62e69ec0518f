#pragma once
// A private JACK server for end-to-end tests: `jackd -r -n <unique name>
// -d dummy -r 48000 -p 128`, started by the test and stopped by its process
// id; it also gets SIGKILL when the test process dies, however it dies, so
// no crashed test leaves a server behind. No sound card is involved. Tests
// of all processes take turns: one such server runs at a time.

#include <sys/types.h>

#include <string>

namespace ondrel::testing {

class JackServer {
 public:
  // Starts the server and waits until it accepts clients (and, when the
  // machine has too many servers already, for a free slot); throws
  // std::runtime_error (with jackd's own output) when it does not come up.
  JackServer() : JackServer(kPeriod) {}
  // The same with `period` frames per cycle; `realtime` runs its cycle (and
  // its clients') with real-time priority, as a player's setup does.
  explicit JackServer(int period, bool realtime = false);
  // Stops it: SIGTERM, then SIGKILL if it lingers.
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  static constexpr int kSampleRate = 48000;
  static constexpr int kPeriod = 128;

  int period() const { return period_; }

  // Kills the server (SIGKILL, as a crash would) and waits for it to exit.
  void kill();
  // Starts it again under the same name; throws std::runtime_error.
  void restart();

  // Points JACK_DEFAULT_SERVER of this process at the server, so clients
  // opened without a server name find it.
  void makeDefault() const;

 private:
  std::string start();  // empty, or why it failed

  void terminate(int signal);

  std::string name_;
  int period_ = kPeriod;
  bool realtime_ = false;
  std::string logPath_;
  pid_t pid_ = -1;
  int lockFd_ = -1;
};

}  // namespace ondrel::testing
