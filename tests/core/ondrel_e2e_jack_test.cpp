// The ondrel program end to end: started on a private dummy JACK server,
// ended by a signal; without audio output; without sound packages.

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "support/jack_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace ondrel {
namespace {

#ifndef ONDREL_PROGRAM
// The program is built in the default build only.
TEST(OndrelProgram, BuiltInTheDefaultBuildOnly) { GTEST_SKIP(); }
#else

namespace fs = std::filesystem;
using testing::JackServer;
using testing::TempDir;

// The program running with its standard output and error on a pipe.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> argStore{ONDREL_PROGRAM};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, ONDREL_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start the program");
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads output until `text` appears or the time is up (0: what is there now).
  bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The exit status, or -1 when it does not end in time (then it is killed).
  int exitStatus(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      waitFor("\x01never", std::chrono::milliseconds(0));
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        waitFor("\x01never", std::chrono::milliseconds(0));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

const std::vector<std::string> kQuietMidi = {"ONDREL_MIDI_BACKEND=none"};

TEST(OndrelProgram, RunsOnJackUntilASignalAndSavesItsSettings) {
  JackServer server;
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir data;
    Program ondrel({"--test", "--persist", "--headless", "--data-dir", data.path().string(), "--resources",
                    testing::builtResources().string()},
                   {"JACK_DEFAULT_SERVER=" + server.name(), "ONDREL_AUDIO_BACKEND=jack", kQuietMidi[0]});
    ASSERT_TRUE(ondrel.waitFor("Jazz sáng", std::chrono::seconds(60))) << ondrel.output();
    EXPECT_NE(ondrel.output().find("Ondrel: Sax alto"), std::string::npos) << ondrel.output();
    ondrel.signal(sig);
    EXPECT_EQ(ondrel.exitStatus(std::chrono::seconds(30)), 0) << ondrel.output();
    const auto settings = readFile(data / "support/settings.json");
    ASSERT_TRUE(settings) << sig;
    EXPECT_EQ(parseJson(*settings).value()["profile"], "jazz-bright");
  }
}

TEST(OndrelProgram, WithoutAudioOutputItExits69) {
  TempDir data;
  Program ondrel({"--test", "--headless", "--data-dir", data.path().string(), "--resources",
                  testing::builtResources().string()},
                 {"JACK_DEFAULT_SERVER=ondrel-no-such-server", "ONDREL_AUDIO_BACKEND=jack", "JACK_NO_START_SERVER=1",
                  kQuietMidi[0]});
  EXPECT_EQ(ondrel.exitStatus(std::chrono::seconds(60)), 69) << ondrel.output();
  EXPECT_NE(ondrel.output().find("Ondrel: Không mở được đầu ra âm thanh: "), std::string::npos) << ondrel.output();
}

TEST(OndrelProgram, WithoutSoundPackagesItExits1) {
  TempDir data, empty;
  Program ondrel({"--test", "--headless", "--data-dir", data.path().string(), "--resources", empty.path().string()},
                 kQuietMidi);
  EXPECT_EQ(ondrel.exitStatus(std::chrono::seconds(30)), 1) << ondrel.output();
  EXPECT_NE(ondrel.output().find("Ondrel: Không tải được bộ âm thanh sax: không tìm thấy dòng sax nào trong"),
            std::string::npos)
      << ondrel.output();
}

#endif

}  // namespace
}  // namespace ondrel
