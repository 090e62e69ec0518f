#pragma once
// The real `ondrel` program for end-to-end tests: started headless in test
// mode on a port the system picks, with a private data folder and the
// build's resource folder, playing into a private dummy JACK server. Its
// port is read from server.json, the file the program writes for outside
// tools; it is stopped by SIGTERM and must exit cleanly and remove that file.
// program_suite.h shares one such program among the tests of a suite.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace ondrel::testing {

class JackServer;

// The program built beside the tests (empty when this build has none).
std::filesystem::path ondrelProgram();
// Why an end-to-end test is skipped in a build without it.
inline constexpr const char* kNoProgram = "the ondrel program is not part of this build";

class OndrelProcess {
 public:
  struct Launch {
    bool test = true;                       // --test
    std::uint16_t port = 0;                 // --port; 0: one the system picks
    std::vector<std::string> args;          // further arguments
    std::filesystem::path dataDir;          // --data-dir; empty: a fresh temporary folder
    std::filesystem::path resources;        // --resources; empty: the build's
    std::map<std::string, std::string> env; // further environment
    bool waitForApi = true;                 // wait for server.json (else only for the program to run)
    bool headless = true;                   // --headless; false: a window on the environment's DISPLAY
    std::filesystem::path program;          // empty: the build's
    bool passResources = true;              // false: no --resources (the program finds its own)
  };

  // Starts the program and waits until server.json names its port; throws
  // std::runtime_error with the program's output when it does not come up.
  explicit OndrelProcess(const JackServer& jack) : OndrelProcess(jack, Launch()) {}
  OndrelProcess(const JackServer& jack, Launch launch) : OndrelProcess(&jack, std::move(launch)) {}
  // Without a JACK server of the test's: the audio settings of the tests'
  // environment, or those launch.env gives.
  explicit OndrelProcess(Launch launch) : OndrelProcess(nullptr, std::move(launch)) {}
  // Kills a program still running (SIGKILL).
  ~OndrelProcess();
  OndrelProcess(const OndrelProcess&) = delete;
  OndrelProcess& operator=(const OndrelProcess&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  std::filesystem::path serverInfo() const { return dataDir_ / "support" / "server.json"; }
  // Standard output and error so far.
  std::string output() const;
  // Waits until the output holds `text`; false when it does not in time or
  // the program ends.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // When the program was started, and when waitForOutput last saw its text.
  std::chrono::steady_clock::time_point spawnedAt() const { return spawnedAt_; }
  std::chrono::steady_clock::time_point seenAt() const { return seenAt_; }

  // SIGTERM and wait; true when the program exited with status 0 within
  // `timeout` and server.json is gone. `why` says what went wrong.
  bool stop(std::string* why = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same with another signal (SIGINT).
  bool stop(int signal, std::string* why, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the program to end by itself; its exit status, or none when it
  // still runs after `timeout` (or ended by a signal: -signal).
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  OndrelProcess(const JackServer* jack, Launch launch);

  std::unique_ptr<TempDir> ownDir_;
  std::filesystem::path dataDir_;
  std::filesystem::path logPath_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::optional<int> exitStatus_;  // when reaped before stop()
  std::chrono::steady_clock::time_point spawnedAt_{}, seenAt_{};
};

}  // namespace ondrel::testing
