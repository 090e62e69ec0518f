/*
 * Runs a private dbus-daemon for as long as the object lives. The constructor writes a config file
 * that names a socket in the temporary folder, starts the daemon on it and polls with trial
 * connections until one succeeds, so address() is usable as soon as construction returns. The
 * destructor ends the daemon and reaps it; the temporary folder is a member, so it is removed only
 * after that.
 */
#include "support/session_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace ondrel::testing {

SessionBus::SessionBus() {
  const auto socket = dir_ / "bus";
  const auto config = dir_.write("bus.conf",
                                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:path=" + socket.string() + "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n");
  address_ = "unix:path=" + socket.string();
  const std::string configArg = "--config-file=" + config.string();
  // The array borrows configArg's characters, so configArg has to live until the spawn call. With
  // --nofork the daemon stays the process that was spawned, which is what makes pid_ valid for
  // waitpid() and kill() later.
  std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                          const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // It complains about resource limits it may not raise in a container.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawnp returns the error number itself, 0 on success, and looks the program up on PATH.
  const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start dbus-daemon (package dbus)");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The socket file appears at bind(), a moment before the daemon listens:
  // wait until a connection is accepted.
  const auto accepts = [&socket] {
    // The leading :: is needed: plain socket is the captured path here. Each attempt uses a new
    // descriptor and closes it whatever the outcome.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  };
  while (!accepts()) {
    int status = 0;
    // WNOHANG gives 0 while the daemon runs and its pid once it has exited, so a daemon that
    // rejects its config ends the wait at once instead of after the 10 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("dbus-daemon exited at start");
    }
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("dbus-daemon did not come up");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SessionBus::~SessionBus() {
  // kill() with -1 or 0 would signal many processes instead of one, so only a real pid goes
  // further.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace ondrel::testing
