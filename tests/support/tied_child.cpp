/*
 * Forks a child whose life is bound to the thread that started it. Arguments, environment and
 * descriptors are prepared first; the child then only rewires its streams and executes the
 * program, while the parent closes its copies and returns the pid or an error text.
 */
#include "support/tied_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ondrel::testing {

TiedChild startTiedChild(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
                         const std::string& logPath) {
  // Everything the child needs is ready before the fork: it only makes
  // async-signal-safe calls (the test process has threads).
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null < 0) {
    // Kept before the close() calls, which may change errno.
    const int openErrno = errno;
    if (log >= 0) ::close(log);
    if (null >= 0) ::close(null);
    return {-1, "cannot open " + logPath + ": " + std::strerror(openErrno)};
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // The signal covers a parent that dies from now on; the getppid() check after it catches one
    // that died between fork() and this call.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent is already gone
    // dup2 clears close-on-exec on the copies, so they survive execve while the originals close.
    dup2(null, STDIN_FILENO);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  const int forkErrno = errno;
  ::close(log);
  ::close(null);
  if (child < 0) return {-1, "cannot start " + program + ": " + std::strerror(forkErrno)};
  return {child, {}};
}

}  // namespace ondrel::testing
