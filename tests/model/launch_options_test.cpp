/*
 * Feeds argument lists to the launch option parser and compares the whole result with the expected
 * options. Each expectation starts from the defaults and changes only what the arguments should
 * set, so a side effect on another option fails too.
 */
#include "model/launch_options.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

struct Row {
  std::vector<std::string> args;
  LaunchOptions want;
};

LaunchOptions with(auto change) {
  LaunchOptions o;
  change(o);
  return o;
}

TEST(LaunchOptions, ParsesTheCommandLine) {
  // Bad input never stops the parse. A port must be a whole number from 0 to 65535 with nothing
  // after it, or the port stays as it was. "--port" leaves a following "--test" to be read as an
  // option, while "--data-dir" takes it as its value. Unknown options are skipped, and the last of
  // a repeated option wins.
  const std::vector<Row> rows = {
      {{}, LaunchOptions{}},
      {{"--port", "8080", "--test"}, with([](auto& o) { o.port = 8080, o.test = true; })},
      {{"--port", "abc", "--test"}, with([](auto& o) { o.test = true; })},
      {{"--port", "--test"}, with([](auto& o) { o.test = true; })},
      {{"--port", "", "--test"}, with([](auto& o) { o.test = true; })},
      {{"--port", "70000"}, LaunchOptions{}},
      {{"--port", "65536"}, LaunchOptions{}},
      {{"--port", "65535"}, with([](auto& o) { o.port = 65535; })},
      {{"--port", "+5"}, with([](auto& o) { o.port = 5; })},
      {{"--port", "-0"}, with([](auto& o) { o.port = 0; })},
      {{"--port", "-1"}, LaunchOptions{}},
      {{"--port", "+"}, LaunchOptions{}},
      {{"--port", "1 "}, LaunchOptions{}},
      {{"--port", "٣"}, LaunchOptions{}},
      {{"--data-dir", "--test"}, with([](auto& o) { o.dataDir = "--test"; })},
      {{"--resources"}, LaunchOptions{}},
      {{"--test", "--test", "--port", "1", "--port", "2"}, with([](auto& o) { o.test = true, o.port = 2; })},
      {{"-psn_0_12345", "--verbose", "--headless", "--persist"},
       with([](auto& o) { o.headless = true, o.persist = true; })},
      {{"--resources", "/r", "--legacy-dir", "L", "--data-dir", "D", "--data-dir", "E"},
       with([](auto& o) { o.resources = "/r", o.legacyDir = "L", o.dataDir = "E"; })},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args{"/usr/bin/ondrel"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const LaunchOptions got = LaunchOptions::parse(args);
    std::string shown;
    // Brackets make empty arguments and trailing spaces visible in a failure, as in "[--port][1
    // ]".
    for (const auto& a : row.args) shown += "[" + a + "]";
    EXPECT_EQ(got, row.want) << shown << " port " << got.port;
  }
}

TEST(LaunchOptions, NeverLooksAtTheProgramPath) {
  // The first element stands in the program path's place, so its "--test" must not count.
  const char* argv[] = {"--test", "--port", "9"};
  const LaunchOptions o = LaunchOptions::parse(3, argv);
  EXPECT_FALSE(o.test);
  EXPECT_EQ(o.port, 9);
}

}  // namespace
}  // namespace ondrel
