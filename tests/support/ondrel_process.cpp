/*
 * Runs the program as a child process whose output goes to a log file, and learns its state from
 * three sources: that log, server.json in the data folder, and waitpid. The constructor builds
 * arguments and environment, spawns the child and normally polls until server.json names a port. A
 * child can be reaped only once, so whichever method sees it end sets pid_ to -1; waitForOutput
 * and waitExit also keep the status in exitStatus_, from which later calls of waitExit and stop
 * answer.
 */
#include "support/ondrel_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "support/jack_server.h"
#include "support/tied_child.h"

extern char** environ;

namespace ondrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ondrelProgram() {
#ifdef ONDREL_PROGRAM_PATH
  return ONDREL_PROGRAM_PATH;
#else
  return {};
#endif
}

OndrelProcess::OndrelProcess(const JackServer* jack, Launch launch) {
  const fs::path program = launch.program.empty() ? ondrelProgram() : launch.program;
  if (program.empty() || !fs::exists(program)) throw std::runtime_error("the ondrel program is not built");
  // Created even when the caller names a data folder, because the log and the XDG folders live
  // here too.
  ownDir_ = std::make_unique<TempDir>();
  dataDir_ = launch.dataDir.empty() ? ownDir_->path() / "data" : launch.dataDir;
  fs::create_directories(dataDir_);
  logPath_ = ownDir_->path() / "output.log";

  const fs::path resources = launch.resources.empty() ? builtResources() : launch.resources;
  std::vector<std::string> args = {program.string(), "--port", std::to_string(launch.port), "--data-dir",
                                   dataDir_.string()};
  if (launch.headless) args.push_back("--headless");
  if (launch.passResources) {
    args.push_back("--resources");
    args.push_back(resources.string());
  }
  if (launch.test) args.push_back("--test");
  // The caller's arguments come last, after those built from the other launch fields.
  args.insert(args.end(), launch.args.begin(), launch.args.end());

  // The environment of the tests, pointed at the private JACK server (if
  // any) and at folders of our own for anything the program reads besides
  // --data-dir.
  std::map<std::string, std::string> env;
  // A map keeps one value per name, so later assignments replace inherited ones. The split is at
  // the first '=': "A=b=c" gives name "A" and value "b=c".
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (jack) {
    env["JACK_DEFAULT_SERVER"] = jack->name();
    env["ONDREL_AUDIO_BACKEND"] = "jack";
  }
  for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR"}) {
    env[xdg] = (ownDir_->path() / "xdg" / xdg).string();
  }
  // Applied last, so a test can override even the JACK server and the XDG folders set above.
  for (const auto& [k, v] : launch.env) env[k] = v;

  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  // Taken before the spawn, so times measured from it include starting the process.
  spawnedAt_ = std::chrono::steady_clock::now();
  const TiedChild child = startTiedChild(program.string(), std::move(args), std::move(envText), logPath_.string());
  pid_ = child.pid;
  if (pid_ < 0) throw std::runtime_error(child.error);

  if (!launch.waitForApi) return;
  // server.json is written whole (atomically) once the listener is ready.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto text = readFile(serverInfo())) {
      if (auto info = parseJson(*text)) {
        // The pid must match too: a reused data folder may still hold the server.json of an
        // earlier run, whose port would be wrong.
        if (auto p = memberInt(*info, "port"); p && *p > 0 && *p < 65536 && memberInt(*info, "pid") == pid_) {
          port_ = static_cast<std::uint16_t>(*p);
          return;
        }
      }
    }
    int status = 0;
    // WNOHANG returns at once while the child runs, so an early exit is reported without sitting
    // out the 60 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("ondrel exited before it listened:\n" + output());
    }
    std::this_thread::sleep_for(5ms);
  }
  throw std::runtime_error("ondrel did not write server.json:\n" + output());
}

OndrelProcess::~OndrelProcess() {
  // Only a positive pid may be signalled; kill() with -1 would address every process this user may
  // signal. The wait afterwards leaves no zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string OndrelProcess::output() const {
  std::ifstream in(logPath_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool OndrelProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // Taken before the log is read, so seenAt_ does not include the time the reading and searching
    // take.
    const auto now = std::chrono::steady_clock::now();
    if (output().find(text) != std::string::npos) {
      seenAt_ = now;
      return true;
    }
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
      if (pid_ > 0) {
        pid_ = -1;
        exitStatus_ = status;
      }
      // One more look, because the program may have written the text between the last read and its
      // exit.
      return output().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

std::optional<int> OndrelProcess::waitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    if (!exitStatus_) return std::nullopt;
  } else {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t r = 0;
    // waitpid gives 0 while the child runs. It is asked before the clock, so even a zero timeout
    // checks once.
    while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    if (r != pid_) return std::nullopt;
    pid_ = -1;
    exitStatus_ = status;
  }
  // Exit status 3 gives 3, while an end by SIGKILL gives -9, so the sign tells the two apart.
  if (WIFEXITED(*exitStatus_)) return WEXITSTATUS(*exitStatus_);
  return -WTERMSIG(*exitStatus_);
}

bool OndrelProcess::stop(std::string* why, std::chrono::milliseconds timeout) { return stop(SIGTERM, why, timeout); }

bool OndrelProcess::stop(int signal, std::string* why, std::chrono::milliseconds timeout) {
  std::string reason;
  // The first failure decides the reason; a left-over server.json is looked for only after an exit
  // with status 0.
  const auto judge = [&](int status) {
    if (!WIFEXITED(status)) reason = "ended by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0) reason = "exit status " + std::to_string(WEXITSTATUS(status));
    else if (fs::exists(serverInfo())) reason = "server.json left behind";
  };
  // A program reaped earlier is judged by its stored status, without sending a signal to a pid
  // that is no longer ours.
  if (pid_ <= 0) {
    if (exitStatus_) judge(*exitStatus_);
    else reason = "not running";
  } else {
    ::kill(pid_, signal);
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    if (r != pid_) {
      reason = "still running after signal " + std::to_string(signal);
    } else {
      pid_ = -1;
      judge(status);
    }
  }
  // On success `why` is cleared; on failure it gets the reason followed by the program's whole
  // output.
  if (why) *why = reason.empty() ? reason : reason + "\n" + output();
  return reason.empty();
}

}  // namespace ondrel::testing
