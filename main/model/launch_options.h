#pragma once
// The command line of one run, parsed once at start and read by the
// controller, the server, the shell and the account service. Parsing never
// fails and prints nothing: words it does not know are skipped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct LaunchOptions {
  std::uint16_t port = 47815;               // first port the local API tries
  bool test = false;                        // test mode
  bool persist = false;                     // with test: settings, migration, account as usual
  bool headless = false;                    // no window
  std::optional<std::string> resources;     // resource folder, used unchanged
  std::optional<std::string> dataDir;       // root of every data folder
  std::optional<std::string> legacyDir;     // older data to copy once (with dataDir)

  // `args` is the whole argument vector, program path first.
  static LaunchOptions parse(std::span<const std::string> args);
  static LaunchOptions parse(int argc, const char* const* argv);

  // "+5", "-0", "65535": a decimal port without locale or stoi.
  static std::optional<std::uint16_t> parsePort(std::string_view word);

  bool operator==(const LaunchOptions&) const = default;
};

}  // namespace ondrel
