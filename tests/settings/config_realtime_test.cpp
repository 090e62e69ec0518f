// The reads the render thread makes: under RealtimeSanitizer any allocation
// or lock on this path aborts the test.

#include "common/json_read.h"
#include "settings/apply_result.h"
#include "settings/config.h"

#include <gtest/gtest.h>

#if defined(ONDREL_RTSAN)
// The attribute is used only in the sanitizer build; elsewhere the macro is empty and the test
// checks values alone.
#define ONDREL_TEST_NONBLOCKING [[clang::nonblocking]]
#else
#define ONDREL_TEST_NONBLOCKING
#endif

namespace ondrel {
namespace {

// Holds plain numbers only, so filling and returning it needs no heap memory.
struct RenderView {
  std::uint64_t version;
  double volumeDb;
  double biteVibDepthCents;
  int fnKey1;
  int vibStyle;
};

// The attribute covers this function and what it calls, so apply() and the assertions, which may
// allocate, stay outside.
RenderView readAsRenderThread(const Config& cfg) ONDREL_TEST_NONBLOCKING {
  RenderView v{};
  v.version = cfg.version();
  v.volumeDb = cfg.get(ParamId::volumeDb);
  v.biteVibDepthCents = cfg.get(ParamId::biteVibDepthCents);
  v.fnKey1 = cfg.optionCode(OptionId::fnKey1);
  v.vibStyle = cfg.optionCode(OptionId::vibStyle);
  return v;
}

TEST(ConfigRealtime, RenderReadsNeedNoLockOrAllocation) {
  Config cfg;
  cfg.apply(Json{{"volumeDb", -4.5}, {"biteVibDepthCents", 90}, {"fnKey1", "vibrato"}, {"vibStyle", "own"}});
  RenderView v = readAsRenderThread(cfg);
  // Four keys were stored, and neither option brought presets along.
  EXPECT_EQ(v.version, 4u);
  EXPECT_EQ(v.volumeDb, -4.5);
  EXPECT_EQ(v.biteVibDepthCents, 90);
  EXPECT_EQ(v.fnKey1, *FN_CODES.find("vibrato"));
  EXPECT_EQ(v.vibStyle, -1);
}

}  // namespace
}  // namespace ondrel
