/*
 * Starts a bus daemon and then a keyring daemon as child processes, and polls the bus until the
 * secrets name has an owner. The order matters: children inherit this process's environment, so
 * the folders are set before the first start, and the address read from the bus daemon before the
 * second. The same spawn helper serves runProgram, which feeds a program its input and collects
 * what it prints.
 */
#include "private_keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ondrel::testing {

namespace {

struct Spawned {
  pid_t pid = -1;
  int in = -1;   // write end of its stdin
  int out = -1;  // read end of its stdout
};

// The caller owns the result: it must close the pipe ends and reap the pid. Without pipeIn the
// child reads /dev/null and `in` stays -1.
Spawned spawn(const std::vector<std::string>& args, bool pipeIn) {
  int out[2], in[2] = {-1, -1};
  if (::pipe(out) != 0 || (pipeIn && ::pipe(in) != 0)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipeIn) {
    // The child keeps its pipe only as descriptor 0. If it also held in[1], it would be a writer
    // of its own input and never see the end of it.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  // posix_spawnp takes pointers to writable characters, which const strings do not give; the copy
  // must outlive the call because argv points into it.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  Spawned s;
  int rc = posix_spawnp(&s.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (pipeIn) ::close(in[0]);
  if (rc != 0) {
    ::close(out[0]);
    if (pipeIn) ::close(in[1]);
    throw std::runtime_error("cannot start " + args[0]);
  }
  s.out = out[0];
  s.in = pipeIn ? in[1] : -1;
  return s;
}

void stop(pid_t pid) {
  // The guard matters: kill() with 0 signals the caller's whole process group, and with -1 every
  // process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Asks the bus daemon itself whether the name has an owner. No connection, an error or no answer
// within 2000 ms all count as not yet, so the caller can simply ask again.
bool secretsOnBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool owned = false;
  if (reply) {
    // g_variant_get writes a gboolean, which is an int, so it must not be pointed at the one-byte
    // bool.
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return owned;
}

}  // namespace

std::string runProgram(const std::vector<std::string>& argv, const std::string& input) {
  Spawned s = spawn(argv, true);
  if (!input.empty() && ::write(s.in, input.data(), input.size()) < 0) {
  }
  ::close(s.in);
  // Stdin is closed by now, so a program that reads to the end of its input can go on. Output is
  // drained before the wait, since a child blocked on a full pipe would never exit. The exit
  // status is dropped: a failure that prints nothing gives "".
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(s.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(s.out);
  ::waitpid(s.pid, nullptr, 0);
  return out;
}

PrivateKeyring::PrivateKeyring() {
  namespace fs = std::filesystem;
  fs::create_directories(home_ / "data");
  fs::create_directories(home_ / "run");
  // The runtime directory is expected to be open to its owner alone.
  fs::permissions(home_ / "run", fs::perms::owner_all);
  ::setenv("HOME", home_.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);

  // --nofork keeps the daemon under the pid that is stopped later, and --print-address=1 sends the
  // address to its stdout, the pipe read below.
  Spawned bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, false);
  bus_ = bus.pid;
  std::string address;
  // Read byte by byte up to the newline: the daemon keeps running, so waiting for the end of its
  // output could block for good.
  char c;
  while (::read(bus.out, &c, 1) == 1 && c != '\n') address += c;
  ::close(bus.out);
  if (address.empty()) {
    stop(bus_);
    throw std::runtime_error("dbus-daemon gave no address");
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  Spawned keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, true);
  keyring_ = keyring.pid;
  const std::string password = "ondrel-test";
  if (::write(keyring.in, password.data(), password.size()) < 0) {
  }
  ::close(keyring.in);
  ::close(keyring.out);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!secretsOnBus()) {
    if (std::chrono::steady_clock::now() > end) {
      // A constructor that throws gets no destructor call, so both children are stopped here.
      stop(keyring_);
      stop(bus_);
      throw std::runtime_error("gnome-keyring-daemon did not come up");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PrivateKeyring::~PrivateKeyring() {
  stop(keyring_);
  stop(bus_);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

std::string PrivateKeyring::secretToolLookup(const std::string& attribute, const std::string& value) {
  return runProgram({"secret-tool", "lookup", attribute, value});
}

}  // namespace ondrel::testing
