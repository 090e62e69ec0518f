#pragma once
// A Secret Service of the test's own: a private D-Bus session bus
// (dbus-daemon --session) and gnome-keyring-daemon --unlock with a password
// on standard input, both with a temporary HOME and XDG_DATA_HOME, started by
// the test and stopped by their process ids. While it runs, this process's
// DBUS_SESSION_BUS_ADDRESS names the private bus. One per test process: the
// bus connection of GLib is made once per process.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ondrel::testing {

class PrivateKeyring {
 public:
  // Throws std::runtime_error when the keyring does not come up.
  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // `secret-tool lookup <attribute> <value>`: the secret it prints, "" when none.
  static std::string secretToolLookup(const std::string& attribute, const std::string& value);

 private:
  TempDir home_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

// Runs a program with its arguments; returns its standard output.
std::string runProgram(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace ondrel::testing
