#include "common/text_trim.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(TextTrim, BothEndsOnly) {
  struct Case {
    const char* in;
    bool lineBreaks;
    const char* out;
  };
  const Case cases[] = {
      {"  solo \t", false, "solo"},
      {"\xC2\xA0solo\xE3\x80\x80", false, "solo"},        // no-break and ideographic spaces
      {"\xE2\x80\x83 a b \xE2\x80\xAF", false, "a b"},    // em space, narrow no-break space
      {"\nsolo\n", false, "\nsolo\n"},                    // line breaks stay without lineBreaks
      {"\r\n solo \xE2\x80\xA8", true, "solo"},
      {"\xC2\x85x", true, "x"},
      {"   ", true, ""},
      {"B\xE1\xBA\xA3n", true, "B\xE1\xBA\xA3n"},  // a letter's bytes are not spaces
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhitespace(c.in, c.lineBreaks), c.out) << c.in;
}

}  // namespace
}  // namespace ondrel
