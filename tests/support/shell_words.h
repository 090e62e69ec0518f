#pragma once
// The words a POSIX shell makes of a command line, for tests of commands the
// program prints for a user to paste. Runs `sh`; any thread.

#include <string>
#include <vector>

namespace ondrel::testing {

// The words `sh` makes of `text` (its quotes and escapes undone); empty when
// the shell cannot be started.
std::vector<std::string> shellWords(const std::string& text);

}  // namespace ondrel::testing
