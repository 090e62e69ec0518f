/*
 * Turns the inputs of a render into short, repeatable text for file names and cache keys. One side
 * makes readable pieces from ids, the other folds a list of texts and optional raw bytes into one
 * 64-bit hash printed in base 36. Equal inputs must give equal text on every run, so a change to
 * any format here gives existing renders new names.
 */
#include "takes/cache/cache_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "common/numbers.h"

namespace ondrel {

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::size_t kTokenMax = 60;

// Takes the running hash and returns the next one, so separate pieces can be chained as if they
// were one stream. The multiplication wraps modulo 2^64, as unsigned arithmetic defines.
std::uint64_t fnvBytes(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

// Length of the UTF-8 sequence starting with `lead`; a stray byte counts as
// one scalar of its own.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

std::string plainText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return formatShortest(v.get<double>());
  return v.dump();
}

}  // namespace

std::string token(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < kTokenMax;) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A sequence cut off by the end of the text is limited to the bytes left, so `i` never passes
    // the end.
    const std::size_t n = std::min(sequenceLength(c), text.size() - i);
    const bool keep = n == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '_' || c == '-');
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += n;
  }
  return out;
}

std::string base36(unsigned long long v) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // The body runs before the test so that zero still yields a digit. For 36 it pushes "0", then
  // "1", and the reversal gives "10".
  do {
    out.push_back(kDigits[v % 36]);
    v /= 36;
  } while (v != 0);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string fnv(const std::vector<std::string>& parts, std::optional<std::string_view> data) {
  std::uint64_t h = kFnvBasis;
  for (const std::string& part : parts) {
    h = fnvBytes(h, part);
    // Closing each part keeps its boundary in the hash: {"ab", "c"} and {"a", "bc"} would
    // otherwise hash alike.
    h ^= 0x1f;
    h *= kFnvPrime;
  }
  if (data) h = fnvBytes(h, *data);
  return base36(h);
}

const std::string& buildTag() {
  static const std::string tag = [] {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return std::string("0");
    return formatInt(static_cast<std::int64_t>(st.st_mtim.tv_sec));
  }();
  return tag;
}

std::string valueText(const Json& values) {
  if (!values.is_object()) return {};
  // nlohmann::json keeps object members sorted by key.
  std::string out;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!out.empty()) out += ',';
    out += it.key();
    out += '=';
    out += plainText(it.value());
  }
  return out;
}

}  // namespace ondrel
