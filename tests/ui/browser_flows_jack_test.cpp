// The web front end in Debian's chromium: Node's test runner drives the page
// with playwright-core (flows.test.mjs) against the real program, started
// once, playing into a private dummy JACK server. Screenshots go to the
// build's test artefacts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/jack_server.h"
#include "support/ondrel_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Finished {
  int status = -1;  // exit status, or -1 when it was killed
  std::string output;
};

// Runs a program with extra environment, its output to a file; killed when
// it outlives `timeout`.
Finished runProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                    const fs::path& workDir, const fs::path& outputFile, std::chrono::seconds timeout) {
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<std::string> argv(args);
  std::vector<char*> argvp, envp;
  for (auto& a : argv) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group: the browser goes with it
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argvp[0], &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  Finished done;
  if (rc != 0) {
    done.output = "cannot start " + args[0];
    return done;
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(-pid, SIGKILL);  // anything of its group left behind
  if (status != -1 && WIFEXITED(status)) done.status = WEXITSTATUS(status);
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  done.output = text.str();
  return done;
}

TEST(BrowserFlows, PassInChromiumAgainstTheProgram) {
  if (testing::ondrelProgram().empty()) GTEST_SKIP() << "the ondrel program is not part of this build";
  const fs::path tests = ONDREL_UI_TESTS_DIR;
  // Installed by scripts/deps (npm ci); a checkout that has not run it yet skips.
  if (!fs::exists(tests / "node_modules" / "playwright-core" / "package.json"))
    GTEST_SKIP() << "playwright-core is not installed: run scripts/deps";
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is missing: run scripts/deps";

  testing::JackServer jack;
  testing::OndrelProcess program(jack);
  const testing::TempDir scratch;
  const fs::path artefacts = ONDREL_UI_ARTEFACTS;
  fs::create_directories(artefacts);

  const Finished run = runProgram(
      {ONDREL_NODE, "--test", "--test-concurrency=1", "--test-reporter=tap", "flows.test.mjs"},
      {"ONDREL_URL=http://127.0.0.1:" + std::to_string(program.port()), "ONDREL_UI_ARTEFACTS=" + artefacts.string(),
       "ONDREL_UI_SCRATCH=" + scratch.path().string()},
      tests, scratch / "node.log", 240s);
  std::cout << run.output << std::endl;
  EXPECT_EQ(run.status, 0) << "the browser flows failed (output above)";
  std::string why;
  EXPECT_TRUE(program.stop(&why)) << why;
}

}  // namespace
}  // namespace ondrel
