#include "support/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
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
  const int rc = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return "cannot start jackd (package jackd2): " + std::string(strerror(rc));
  }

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
