#include "common/grapheme.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(Grapheme, CountsAndCutsWhatTheUserSeesAsCharacters) {
  const std::string decomposed = "e\xcc\x81";  // e + combining acute
  struct Row {
    std::string text;
    std::size_t count;
  } rows[] = {
      {"", 0},
      {"abc", 3},
      {"Sáo Đêm", 7},
      {decomposed + decomposed, 2},
      {"재즈", 2},
      {"\xe1\x84\x8c\xe1\x85\xa2", 1},       // one syllable from conjoining jamo
      {"👍🏽", 1},                            // emoji with skin tone
      {"🇻🇳🇫🇷", 2},                         // two flags
      {"a\xff" "b", 3},                       // a stray byte stands alone
  };
  for (const Row& r : rows) EXPECT_EQ(graphemeCount(r.text), r.count) << r.text;

  EXPECT_EQ(graphemePrefix(decomposed + "x" + decomposed, 1), decomposed);
  EXPECT_EQ(graphemePrefix("abc", 5), "abc");
  EXPECT_EQ(graphemePrefixBytes("ab" + decomposed, 4), "ab");  // never half a character
  EXPECT_EQ(graphemePrefixBytes("ab" + decomposed, 5), "ab" + decomposed);
  EXPECT_EQ(validUtf8("a\xff\xc3"), "a\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(validUtf8("Đêm"), "Đêm");
}

}  // namespace
}  // namespace ondrel
