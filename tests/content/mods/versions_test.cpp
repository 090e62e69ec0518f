#include "content/mods/versions.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrel {
namespace {

struct VersionCase {
  std::string a, b;
  int expected;
};

TEST(CompareVersions, Table) {
  const VersionCase cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.10", "1.9", 1},
      {"", "0", 0},
      {"beta2", "1", -1},
      {"1.2a", "1.2", 0},
      {"01.2", "1.2", 0},
      {"1..2", ".1.2.", 0},
      {"2beta", "2", 0},
      {"rc1", "0", 0},
      {"1.0.1", "1", 1},
      {"0.9", "1", -1},
      {"1.2.3", "1.2.4", -1},
      {"9223372036854775807", "9223372036854775806", 1},
      // Too long for 64 bits reads as 0.
      {"9223372036854775808", "0", 0},
      {"99999999999999999999999", "1", -1},
      // Numeric characters that are not ASCII digits make the piece 0.
      {"1\xC2\xBD", "0", 0},             // 1½
      {"\xD9\xA1\xD9\xA2", "0", 0},       // Arabic-Indic 12
      {"\xE2\x85\xA2", "0", 0},           // Roman numeral three
      {"\xEF\xBC\x91", "0", 0},           // fullwidth 1
      {"\xE4\xB8\x80", "0", 0},           // CJK one
      // A non-numeric letter ends the run: the ASCII digits before it count.
      {"3\xC3\xA9", "3", 0},              // 3é
      // A digit carrying a combining mark is one character that is not a plain digit.
      {"1\xCC\x81", "0", 0},
      // Invalid UTF-8 is not numeric and ends the run.
      {"4\xFF", "4", 0},
      {"1.-2", "1", 0},
      {"+1", "0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

}  // namespace
}  // namespace ondrel
