/*
 * Pins down the exact text of the functions that build cache names: hash, base 36, token, value
 * text and build tag. Most expectations are literal strings, so a change in hashing, separators or
 * number formatting shows up here.
 */
#include "takes/cache/cache_names.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace ondrel {
namespace {

TEST(CacheNames, FnvMatchesThePublishedVectorsAndSeparatesParts) {
  struct Case {
    std::vector<std::string> parts;
    std::optional<std::string> data;
    const char* want;
  };
  // The same "abc" appears as data and as a part, with different results, because a part is
  // followed by a separator and data is hashed as it is.
  const Case cases[] = {
      {{}, std::nullopt, "33niihzj4ux45"},     // the offset basis
      {{}, std::string("abc"), "3ij4032qvzk23"},  // FNV-1a 64 of "abc", 0xe71fa2190541574b
      {{"abc"}, std::nullopt, "3u0dvakrt2yf0"},
      {{"a", "b"}, std::nullopt, "3jewszc7f3yh6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnv(c.parts, c.data ? std::optional<std::string_view>(*c.data) : std::nullopt), c.want);
  }
  // Without separators both sides would hash the same bytes, "ab".
  EXPECT_NE(fnv({"ab"}), fnv({"a", "b"}));
  EXPECT_NE(fnv({""}), fnv({}));  // an empty part still adds its separator
  // The largest 64-bit value takes 13 digits; zero must still give one digit, not an empty string.
  EXPECT_EQ(base36(~0ULL), "3w5e11264sgsf");
  EXPECT_EQ(base36(0), "0");
}

TEST(CacheNames, TokenKeepsAsciiWordCharactersOnly) {
  // Each replaced character gives its own "_", so ".." becomes "__", and results stop at 60
  // characters.
  const std::pair<std::string, std::string> cases[] = {
      {"B\xe1\xba\xa3n thu 1", "B_n_thu_1"},  // precomposed ả: one scalar, one "_"
      {"Ba\xcc\x89n", "Ba_n"},                // decomposed: the mark is its own scalar
      {"jazz-d\xc3\xaam_2", "jazz-d_m_2"},
      {"a/b..c", "a_b__c"},
      {"", ""},
      {std::string(75, 'x'), std::string(60, 'x')},
      {std::string(70, ' '), std::string(60, '_')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(token(in), want) << in;
}

TEST(CacheNames, ValueTextSortsKeysAndWritesPlainValues) {
  // The keys are out of order on purpose of the check: the text must come out sorted. A string
  // stands bare at the top level but keeps its quotes inside an array.
  const Json values = {{"transpose", 12},  {"breathCC", -1},      {"tuneA4", 440.5},
                       {"reverb", "hall"}, {"localOff", true},    {"extra", Json::array({1, "x"})},
                       {"none", nullptr}};
  EXPECT_EQ(valueText(values),
            "breathCC=-1,extra=[1,\"x\"],localOff=true,none=null,reverb=hall,transpose=12,tuneA4=440.5");
  EXPECT_EQ(valueText(Json::object()), "");
  EXPECT_EQ(valueText(Json::array()), "");
}

TEST(CacheNames, BuildTagIsTheExecutablesModificationTime) {
  const std::string& tag = buildTag();
  // Fatal, unlike the checks below, because std::stoll throws on an empty string.
  ASSERT_FALSE(tag.empty());
  EXPECT_NE(tag, "0");
  EXPECT_EQ(tag.find_first_not_of("0123456789"), std::string::npos);
  // Seconds since 1970 of a file written after 2020 and not in the future.
  const long long seconds = std::stoll(tag);
  EXPECT_GT(seconds, 1577836800LL);
  EXPECT_LE(seconds, static_cast<long long>(std::time(nullptr)));
}

}  // namespace
}  // namespace ondrel
