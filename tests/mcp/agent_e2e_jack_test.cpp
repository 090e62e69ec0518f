// The agent script from the resource folder, started with python3 as an
// agent tool starts it, driving the real program over a private dummy JACK
// server: tools answer what the API answers, changes are logged as "agent",
// API errors become tool errors, and the program is found again after it
// restarts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json_read.h"
#include "support/http_client.h"
#include "support/program_suite.h"
#include "support/shell_words.h"
#include "support/temp_dir.h"

extern char** environ;

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::OndrelProcess;
using testing::requestText;
using testing::shellWords;
using testing::roundTrip;
using testing::TempDir;

fs::path scriptPath() { return testing::builtResources() / "mcp" / "pemblo_mcp.py"; }

// Loads the script as a module with no ports to scan, so a program the user
// may be running on the usual ports cannot answer for the one under test.
constexpr const char* kWithoutPortScan =
    "import importlib.util, sys\n"
    "found = importlib.util.spec_from_file_location('pemblo_mcp', sys.argv[1])\n"
    "m = importlib.util.module_from_spec(found)\n"
    "found.loader.exec_module(m)\n"
    "m.SCAN_PORTS = ()\n"
    "sys.exit(m.main(sys.argv[2:]))\n";

// The script as a child process with its standard input and output on pipes.
class AgentScript {
 public:
  explicit AgentScript(const std::vector<std::string>& args) {
    ::signal(SIGPIPE, SIG_IGN);  // a script that died is reported, not fatal
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    std::vector<std::string> argv = {ONDREL_PYTHON};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "ONDREL_URL=", 11) != 0) env.emplace_back(*e);
    std::vector<char*> argvp, envp;
    for (auto& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    const int rc = posix_spawnp(&pid_, argvp[0], &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) throw std::runtime_error("cannot start python3");
  }

  ~AgentScript() {
    if (in_ >= 0) ::close(in_);
    // Closing its input ends the script; it is killed if it lingers.
    const auto until = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (out_ >= 0) ::close(out_);
  }
  AgentScript(const AgentScript&) = delete;
  AgentScript& operator=(const AgentScript&) = delete;

  // Sends one request and returns the reply with the same id.
  Json request(const std::string& method, const Json& params) {
    const Json message = {{"jsonrpc", "2.0"}, {"id", ++nextId_}, {"method", method}, {"params", params}};
    const std::string line = message.dump() + "\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return Json();
    Json reply = parseJson(readLine()).value_or(Json::object());
    EXPECT_EQ(reply.value("id", Json()), Json(nextId_)) << reply.dump();
    return reply;
  }

  Json call(const std::string& tool, const Json& args = Json::object()) {
    const Json reply = request("tools/call", {{"name", tool}, {"arguments", args}});
    EXPECT_TRUE(reply.contains("result")) << reply.dump();
    return reply.contains("result") && reply["result"].is_object() ? reply["result"] : Json::object();
  }

 private:
  std::string readLine() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return {};
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
  int nextId_ = 0;
};

Json apiGet(std::uint16_t port, const std::string& path) {
  return parseJson(roundTrip(port, requestText("GET", path, port)).body).value_or(Json::object());
}

Json apiPost(std::uint16_t port, const std::string& path, const Json& body) {
  return parseJson(roundTrip(port, requestText("POST", path, port, body.dump())).body).value_or(Json::object());
}

// Runs python3 with `args` to its end; its exit status, -1 when it did not end normally.
int runPython(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ONDREL_PYTHON};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvp;
  for (auto& a : argv) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argvp[0], nullptr, nullptr, argvp.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class AgentOnProgram : public testing::ProgramSuite<AgentOnProgram> {
 protected:
  void SetUp() override {
    ProgramSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(scriptPath())) << scriptPath();
  }
  // The script exactly as the info document's MCP command starts it, read
  // by a shell: the program runs with a data folder and a port of its own,
  // so the command itself must say where it is.
  static AgentScript script() {
    const std::string command = apiGet(program->port(), "/api/info").value("mcp_command", std::string());
    const std::string agentTool = "claude mcp add pemblo -- ";
    EXPECT_EQ(command.rfind(agentTool, 0), 0u) << command;
    std::vector<std::string> words = shellWords(command.substr(std::min(command.size(), agentTool.size())));
    EXPECT_FALSE(words.empty()) << command;
    if (words.empty()) return AgentScript({scriptPath().string()});
    EXPECT_EQ(words.front(), "python3") << command;
    return AgentScript(std::vector<std::string>(words.begin() + 1, words.end()));
  }
};

TEST_F(AgentOnProgram, ToolsAnswerWhatTheApiAnswersAndChangesAreLoggedAsAgent) {
  AgentScript agent = script();
  Json init = agent.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                                 {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}});
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");

  Json params = agent.call("get_params");
  EXPECT_EQ(params.value("isError", true), false) << params.dump();
  EXPECT_EQ(params["structuredContent"], apiGet(program->port(), "/api/params"));

  Json set = agent.call("set_params", {{"values", {{"tuneA4", 443.5}}}});
  ASSERT_EQ(set.value("isError", true), false) << set.dump();
  EXPECT_EQ(set["structuredContent"]["applied"]["tuneA4"], 443.5);
  Json log = apiGet(program->port(), "/api/log");
  ASSERT_FALSE(log["entries"].empty()) << log.dump();
  EXPECT_EQ(log["entries"].back()["source"], "agent") << log.dump();

  // An unknown style: the tool error carries the API's own message.
  Json direct = apiPost(program->port(), "/api/styles/select", {{"id", "no such style"}});
  ASSERT_TRUE(direct.contains("error")) << direct.dump();
  Json refused = agent.call("select_style", {{"id", "no such style"}});
  EXPECT_EQ(refused.value("isError", false), true) << refused.dump();
  EXPECT_EQ(refused["content"][0]["text"], direct["error"]);

  Json panic = agent.call("panic");
  EXPECT_EQ(panic["structuredContent"], Json({{"ok", true}})) << panic.dump();
}

TEST_F(AgentOnProgram, StateAndInfoToolsAndTheMcpCommand) {
  if (apiGet(program->port(), "/api/info").value("app", Json()) != "Ondrel")
    GTEST_SKIP() << "this build serves no info document";
  AgentScript agent = script();
  Json state = agent.call("get_state");
  EXPECT_EQ(state["structuredContent"], apiGet(program->port(), "/api/state")) << state.dump();

  Json info = agent.call("get_info")["structuredContent"];
  EXPECT_EQ(info["app"], "Ondrel");
  EXPECT_EQ(info["port"], program->port());  // this program, not one on the usual ports
  // The command names the script of the resource folder, which compiles,
  // and this program's data folder.
  const std::string command = info.value("mcp_command", std::string());
  const std::string prefix = "claude mcp add pemblo -- ";
  ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
  const std::vector<std::string> words = shellWords(command.substr(prefix.size()));
  ASSERT_EQ(words.size(), 4u) << command;
  EXPECT_EQ(words[0], "python3");
  const fs::path named = words[1];
  EXPECT_TRUE(fs::equivalent(named, scriptPath())) << named;
  EXPECT_EQ(words[2], "--data-dir");
  EXPECT_TRUE(fs::equivalent(words[3], program->dataDir())) << words[3];
  EXPECT_EQ(runPython({"-c", "import sys; compile(open(sys.argv[1], 'rb').read(), sys.argv[1], 'exec')", named.string()}),
            0);
}

TEST_F(AgentOnProgram, AStoppedProgramIsAToolErrorAndIsFoundAgainAfterARestart) {
  TempDir data;
  OndrelProcess::Launch launch;
  launch.dataDir = data / "data";
  auto first = std::make_unique<OndrelProcess>(*jack, launch);
  AgentScript agent({"-c", kWithoutPortScan, scriptPath().string(), "--data-dir", launch.dataDir.string()});
  EXPECT_EQ(agent.call("get_params").value("isError", true), false);

  std::string why;
  ASSERT_TRUE(first->stop(&why)) << why;
  Json stopped = agent.call("get_params");
  EXPECT_EQ(stopped.value("isError", false), true) << stopped.dump();
  EXPECT_NE(stopped["content"][0].value("text", std::string()).find("Ondrel is not running"), std::string::npos) << stopped.dump();

  OndrelProcess second(*jack, launch);
  Json found = agent.call("get_params");
  EXPECT_EQ(found.value("isError", true), false) << found.dump();
  EXPECT_EQ(found["structuredContent"], apiGet(second.port(), "/api/params"));
  EXPECT_TRUE(second.stop(&why)) << why;
}

}  // namespace
}  // namespace ondrel
