/*
 * Checks percentEncodePath against a table: slashes and the characters a URL path allows stay as
 * they are, while other bytes, including each byte of a UTF-8 letter, become %XX in upper-case
 * hex.
 */
#include "common/url_path.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(UrlPath, EncodesWhatAPathCannotHold) {
  const std::pair<const char*, const char*> cases[] = {
      {"take.wav", "take.wav"},
      {"Bản thu 1.wav", "B%E1%BA%A3n%20thu%201.wav"},
      {"a#b?c%d.wav", "a%23b%3Fc%25d.wav"},
      {"/home/me/x y", "/home/me/x%20y"},
      {"-._~!$&'()*+,;=:@", "-._~!$&'()*+,;=:@"},
      {"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percentEncodePath(in), out) << in;
}

}  // namespace
}  // namespace ondrel
