#include "support/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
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

#include "support/tied_child.h"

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

// Whether any JACK server runs on this machine (ours or anyone's). A server
// that has exited but not yet been reaped (a zombie) holds nothing.
bool anyJackdRunning() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    // /proc/<pid>/stat: "<pid> (<name>) <state> ..."
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    const char state = line[close + 2];
    if (name.rfind("jackd", 0) == 0 && state != 'Z' && state != 'X') return true;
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
  const std::string program = findJackd();
  if (program.empty()) return "cannot start jackd (package jackd2): not found on PATH";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  const TiedChild child = startTiedChild(program, std::move(args), std::move(env), logPath_);
  pid_ = child.pid;
  if (pid_ < 0) return child.error;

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
