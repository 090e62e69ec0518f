#include "support/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace ondrel::testing {

namespace {

void quiet(const char*) {}

bool answers(const std::string& name) {
  jack_status_t status{};
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  jack_client_t* probe = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                          &status, name.c_str());
  if (!probe) return false;
  jack_client_close(probe);
  return true;
}

bool waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string readLog(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether any JACK server runs on this machine (ours or anyone's).
bool anyJackdRunning() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("jackd", 0) == 0) return true;
  }
  return false;
}

// Servers that were killed keep their slots in JACK's shared registry, and
// new ones then fail with "too many servers" until the machine restarts.
// With no server running, none of it is in use.
void clearStaleRegistry() {
  if (anyJackdRunning()) return;
  std::error_code ec;
  std::filesystem::remove("/dev/shm/jack-shm-registry", ec);
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec))
    if (entry.path().filename().string().rfind("jack_sem.", 0) == 0) std::filesystem::remove(entry.path(), ec);
}

// jackd's full path, looked up on PATH before a fork (execvp is not safe
// to call in the child of a threaded process).
std::string findJackd() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/jackd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace

JackServer::JackServer(int period, bool realtime) : period_(period), realtime_(realtime) {
  static std::atomic<int> counter{0};
  name_ = "ondrel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  logPath_ = (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
  // Servers started side by side by parallel tests refuse clients now and
  // then; our tests take turns, one server at a time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto lockPath = std::filesystem::temp_directory_path() / "ondrel-jack-tests.lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  while (lockFd_ >= 0 && flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("another test kept its JACK server too long");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // JACK also allows only a few servers per machine; wait for a free one.
  for (;;) {
    const std::string failure = start();
    if (failure.empty()) return;
    if (failure.find("Too many servers") == std::string::npos || std::chrono::steady_clock::now() > until) {
      if (lockFd_ >= 0) ::close(lockFd_);
      throw std::runtime_error(failure);
    }
    clearStaleRegistry();
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 50 * (getpid() % 8)));
  }
}

std::string JackServer::start() {
  const std::string rate = std::to_string(kSampleRate);
  const std::string period = std::to_string(period_);
  // A client a loaded machine leaves without a cycle for a while is not
  // thrown out: the tests want to see what the program does, not JACK's
  // watchdog.
  std::vector<std::string> args = {"jackd", realtime_ ? "-R" : "-r", "-t", "10000", "-n", name_,
                                   "-d", "dummy", "-r", rate, "-p", period};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string program = findJackd();
  if (program.empty()) return "cannot start jackd (package jackd2): not found on PATH";
  // Everything the child needs is ready before the fork: it only makes
  // async-signal-safe calls.
  const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null < 0) {
    if (log >= 0) ::close(log);
    if (null >= 0) ::close(null);
    return "cannot open the jackd log " + logPath_ + ": " + strerror(errno);
  }
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    // The server dies with the test process, even when that crashes: a
    // server left behind holds a slot of JACK's small server registry.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(null, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  const int forkErrno = errno;
  ::close(log);
  ::close(null);
  if (child < 0) {
    pid_ = -1;
    return "cannot start jackd: " + std::string(strerror(forkErrno));
  }
  pid_ = child;

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!answers(name_)) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return "jackd exited at start:\n" + readLog(logPath_);
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      waitExit(pid_, std::chrono::seconds(2));
      pid_ = -1;
      return "jackd did not answer:\n" + readLog(logPath_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

void JackServer::terminate(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  if (!waitExit(pid_, std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    waitExit(pid_, std::chrono::seconds(2));
  }
  pid_ = -1;
}

void JackServer::kill() { terminate(SIGKILL); }

void JackServer::restart() {
  terminate(SIGTERM);
  const std::string failure = start();
  if (!failure.empty()) throw std::runtime_error(failure);
}

JackServer::~JackServer() {
  terminate(SIGTERM);
  std::error_code ec;
  std::filesystem::remove(logPath_, ec);
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the turn
}

void JackServer::makeDefault() const { setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1); }

}  // namespace ondrel::testing
