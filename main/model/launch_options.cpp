/*
 * Turns the argument vector into a LaunchOptions in one pass from left to right. Fields start at
 * their defaults, and a repeated flag with a valid value overrides the earlier one. The argc form
 * only builds strings and calls the span form.
 */
#include "model/launch_options.h"

namespace ondrel {

std::optional<std::uint16_t> LaunchOptions::parsePort(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 655359 and cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  // "-0" is port 0, while "-5" is no port.
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

LaunchOptions LaunchOptions::parse(std::span<const std::string> args) {
  LaunchOptions o;
  auto valueInto = [&](std::size_t& i, std::optional<std::string>& field) {
    // The next word is taken whatever it looks like: "--resources --test" stores "--test" and
    // leaves test mode off.
    if (i + 1 < args.size()) field = args[++i];
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--port") {
      // A value that is no port is not consumed: it is read as a flag next.
      if (i + 1 < args.size() && !args[i + 1].empty()) {
        if (auto p = parsePort(args[i + 1])) {
          o.port = *p;
          ++i;
        }
      }
    } else if (w == "--test") {
      o.test = true;
    } else if (w == "--persist") {
      o.persist = true;
    } else if (w == "--headless") {
      o.headless = true;
    } else if (w == "--resources") {
      valueInto(i, o.resources);
    } else if (w == "--data-dir") {
      valueInto(i, o.dataDir);
    } else if (w == "--legacy-dir") {
      valueInto(i, o.legacyDir);
    }
  }
  return o;
}

LaunchOptions LaunchOptions::parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null argument becomes an empty word, which matches no flag.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return parse(args);
}

}  // namespace ondrel
