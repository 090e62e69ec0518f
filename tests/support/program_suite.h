#pragma once
// The real program over a private JACK server for a suite of end-to-end
// tests: started once before the suite's first test and stopped after its
// last, where it must exit cleanly. A suite derives from
// ProgramSuite<itself> and may define, public and static,
//
//   // Fills the suite's folder (data folder, resources, files of its own
//   // helpers) and sets the launch, with the JACK server already up.
//   static void prepare(const TempDir& dir, const JackServer& jack, OndrelProcess::Launch& launch);
//   // Ends what prepare started, once the program has stopped and before
//   // the JACK server and the folder go.
//   static void release();
//
// In a build without the program every test is skipped with one message; a
// program that did not start fails every test (SetUpTestSuite says why).
//
// Test thread only.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/http_client.h"
#include "support/jack_server.h"
#include "support/ondrel_process.h"
#include "support/temp_dir.h"

// Skips the running test in a build without the program.
#define ONDREL_SKIP_WITHOUT_PROGRAM() \
  if (::ondrel::testing::ondrelProgram().empty()) GTEST_SKIP() << ::ondrel::testing::kNoProgram

namespace ondrel::testing {

template <class Suite>
class ProgramSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (ondrelProgram().empty()) return;
    dir = std::make_unique<TempDir>();
    jack = std::make_unique<JackServer>();
    OndrelProcess::Launch launch;
    Suite::prepare(*dir, *jack, launch);
    program = std::make_unique<OndrelProcess>(*jack, std::move(launch));
  }

  static void TearDownTestSuite() {
    if (program) {
      std::string why;
      EXPECT_TRUE(program->stop(&why)) << why;
    }
    program.reset();
    Suite::release();
    jack.reset();
    dir.reset();
  }

  // The suite's hooks when it has none of its own.
  static void prepare(const TempDir&, const JackServer&, OndrelProcess::Launch&) {}
  static void release() {}

 protected:
  // A suite with a SetUp of its own calls this first and returns when the
  // test was skipped or failed.
  void SetUp() override {
    ONDREL_SKIP_WITHOUT_PROGRAM();
    ASSERT_NE(program, nullptr);
  }

  static inline std::unique_ptr<TempDir> dir;
  static inline std::unique_ptr<JackServer> jack;
  static inline std::unique_ptr<OndrelProcess> program;
};

// A file a reply names is served as audio.
inline void expectWav(const HttpReply& r, const std::string& what) {
  EXPECT_EQ(r.status, 200) << what << " " << r.body.substr(0, 200);
  const std::string* type = r.header("content-type");
  EXPECT_EQ(type ? *type : "", "audio/wav") << what;
  EXPECT_TRUE(r.body.starts_with("RIFF")) << what;
}

}  // namespace ondrel::testing
