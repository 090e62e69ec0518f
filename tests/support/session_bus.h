#pragma once
// A private D-Bus session bus for tests: a dbus-daemon of the test's own on a
// socket in a temporary folder, with no service files (nothing is started on
// demand), stopped by its process id. Tests connect to it by address and
// never touch the user's session bus.

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace ondrel::testing {

class SessionBus {
 public:
  // Starts the daemon and waits until its socket is there; throws
  // std::runtime_error when it does not come up.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // "unix:path=…", for g_dbus_connection_new_for_address.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace ondrel::testing
