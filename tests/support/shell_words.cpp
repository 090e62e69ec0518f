/*
 * Lets a real shell split the text, then reads the words back through a pipe.
 */
#include "support/shell_words.h"

#include <cstdio>

#include "support/temp_dir.h"

namespace ondrel::testing {

std::vector<std::string> shellWords(const std::string& text) {
  const TempDir dir;
  // The words become the positional parameters, each printed with a NUL after it, since a word may
  // hold newlines but no NUL: a 'b c' comes back as "a" and "b c".
  const auto script = dir.write("words.sh", "set -- " + text + "\nfor a; do printf '%s\\0' \"$a\"; done\n");
  std::vector<std::string> words;
  FILE* out = ::popen(("sh '" + script.string() + "'").c_str(), "r");
  if (!out) return words;
  std::string all;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) all.append(buf, n);
  ::pclose(out);
  for (std::size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1)
    words.push_back(all.substr(at, end - at));
  return words;
}

}  // namespace ondrel::testing
