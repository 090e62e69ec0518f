#pragma once
// Starting a helper process (a JACK server, the program under test) that
// ends with the test process, even when the test crashes: a server left
// behind holds a slot of JACK's small server registry, a program left behind
// holds a port. Called from a test's own thread; the child is killed when
// that thread ends.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ondrel::testing {

struct TiedChild {
  pid_t pid = -1;     // -1 when it did not start
  std::string error;  // why, when it did not
};

// Runs `program` (a full path) with `args` (args[0] included) and `env`
// ("NAME=value" each), stdin from /dev/null and stdout and stderr into
// `logPath`.
TiedChild startTiedChild(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
                         const std::string& logPath);

}  // namespace ondrel::testing
