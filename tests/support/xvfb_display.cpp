/*
 * Starts an Xvfb server and drives it through command-line tools. The constructor learns the
 * display number from a pipe the server writes to, and tool() passes that number as DISPLAY to
 * runTool, which the window, input and screenshot methods build on. Each such call spawns a
 * process and waits for it, so callers see its result before going on. A failed start leaves pid_
 * at -1 and a reason in error_.
 */
#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ondrel::testing {

using namespace std::chrono_literals;

namespace {

// Merges through a map, so each name occurs once and a value in extra replaces the inherited one.
// Entries are split at the first '=', so a value may itself contain more of them.
std::vector<std::string> environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The result points into the strings given, so they must outlive it and stay unchanged until the
// spawn; the closing nullptr ends the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Reads the output to its end before waiting for the exit, because a child that fills the pipe
// would block until someone reads. One deadline covers both phases.
std::string runTool(const std::vector<std::string>& argvIn, const std::map<std::string, std::string>& env,
                    int* status, std::chrono::milliseconds timeout) {
  // Set first, so every early return, a time-out and death by a signal all leave -1.
  if (status) *status = -1;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  std::vector<std::string> args = argvIn, envText = environment(env);
  auto argv = pointers(args), envp = pointers(envText);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent closes its write end right after this; while it stayed open, read() would never
  // report the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return "";
  }
  std::string text;
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    // The remaining time is computed anew each round, so a tool that keeps printing cannot extend
    // the deadline. Output read so far is still returned.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int st = 0;
  // A result of 0 means still running; otherwise this call has already reaped the child and st
  // holds its status.
  if (::waitpid(pid, &st, WNOHANG) == 0) {
    // Still running after the time-out, or closed its output early: give it
    // the rest of the time, then stop it.
    while (::waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        return text;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // Only a normal exit has an exit code.
  if (status && WIFEXITED(st)) *status = WEXITSTATUS(st);
  return text;
}

XvfbDisplay::XvfbDisplay(int width, int height) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  const std::string log = (dir_ / "xvfb.log").string();
  // The write end is handed to Xvfb as its -displayfd (a copy without
  // close-on-exec).
  std::vector<std::string> args = {"Xvfb",    "-displayfd", "3",   "-screen", "0",
                                    std::to_string(width) + "x" + std::to_string(height) + "x24",
                                    "-nolisten", "tcp", "-noreset"};
  std::vector<std::string> envText = environment({});
  auto argv = pointers(args), envp = pointers(envText);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added: stdout must already be the log when stderr is copied from
  // it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    error_ = "Xvfb cannot be started (package xvfb)";
    return;
  }
  std::string number;
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The number counts as complete only with its newline, since it may arrive in pieces. If the
  // server exits, the pipe closes and read() returns 0, which ends the loop before the 30 seconds
  // are up.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c[16];
    const ssize_t n = ::read(fds[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // A time-out, a closed pipe and a read error all end here. The server's own log becomes part of
  // the error text, and the process is killed and reaped so that none is left behind.
  if (number.find('\n') == std::string::npos) {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    error_ = "Xvfb did not start: " + ss.str();
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  // For example "99\n" becomes ":99".
  name_ = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Allows about 10 seconds (1000 rounds of 10 ms) for an orderly exit. If the loop reaped the
  // server, the next waitpid() returns -1, not 0, and the SIGKILL is skipped.
  for (int i = 0; i < 1000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

std::string XvfbDisplay::tool(const std::vector<std::string>& argv, int* status) const {
  return runTool(argv, {{"DISPLAY", name_}}, status);
}

std::vector<std::string> XvfbDisplay::windows(const std::string& title) const {
  std::vector<std::string> out;
  // xdotool treats the name as a regular expression; the anchors keep "Take" from also matching
  // "Take 2". Each output line is one window id, the form the other methods take as window.
  std::istringstream lines(tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Parses the KEY=value lines that --shell prints, such as "WIDTH=800", and ignores other keys. The
// result is empty when the tool fails or a value is absent.
std::optional<XvfbDisplay::Geometry> XvfbDisplay::geometry(const std::string& window) const {
  int status = -1;
  const std::string text = tool({"xdotool", "getwindowgeometry", "--shell", window}, &status);
  if (status != 0) return std::nullopt;
  Geometry g;
  int found = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value, ++found;
    else if (key == "Y") g.y = value, ++found;
    else if (key == "WIDTH") g.width = value, ++found;
    else if (key == "HEIGHT") g.height = value, ++found;
  }
  // Each of the four keys must have been seen, or a missing one would pass as 0.
  if (found != 4) return std::nullopt;
  return g;
}

// Crops the root window to one pixel and has it printed as text; 8 bits a channel gives two hex
// digits for each colour. Returns "" when the output has no such colour.
std::string XvfbDisplay::pixel(int x, int y) const {
  // "# ImageMagick pixel enumeration: ...\n0,0: (240,235,221)  #F0EBDD  srgb(...)"
  const std::string text = tool({"import", "-window", "root", "-crop",
                                 "1x1+" + std::to_string(x) + "+" + std::to_string(y), "+repage", "-depth", "8", "txt:-"});
  // The header line also starts with '#', so the search begins at the first line break; in the
  // sample above it finds "#F0EBDD".
  const auto hash = text.find('#', text.find('\n'));
  if (hash == std::string::npos || hash + 7 > text.size()) return "";
  return text.substr(hash, 7);
}

// The keys go to whatever has the focus, so the window is focused first, and --sync waits for
// that. Both steps run in any case, and both must succeed.
bool XvfbDisplay::key(const std::string& window, const std::string& keys) const {
  int a = -1, b = -1;
  tool({"xdotool", "windowfocus", "--sync", window}, &a);
  tool({"xdotool", "key", "--clearmodifiers", keys}, &b);
  return a == 0 && b == 0;
}

bool XvfbDisplay::type(const std::string& window, const std::string& text) const {
  int a = -1, b = -1;
  tool({"xdotool", "windowfocus", "--sync", window}, &a);
  // Leaves 20 ms between keystrokes.
  tool({"xdotool", "type", "--delay", "20", text}, &b);
  return a == 0 && b == 0;
}

// The coordinates are relative to the window. Moving and pressing button 1 are chained in one
// xdotool run, so the press follows the finished move.
bool XvfbDisplay::click(const std::string& window, int x, int y) const {
  int status = -1;
  tool({"xdotool", "mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y), "click", "1"},
       &status);
  return status == 0;
}

bool XvfbDisplay::screenshot(const std::string& file) const {
  int status = -1;
  tool({"import", "-window", "root", file}, &status);
  return status == 0;
}

}  // namespace ondrel::testing
