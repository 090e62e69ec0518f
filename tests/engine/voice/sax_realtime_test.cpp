// Every built-in phrase through the voice and the room stage the way the render
// thread runs them, with settings changing and the live state taken on the
// way. In the rtsan build Sax::render and RoomFX::process are checked as
// nonblocking by RealtimeSanitizer; in the other builds an allocation counter
// armed around the rendering must stay at zero.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/bank/bank.h"
#include "engine/rt/realtime.h"
#include "engine/room/room_fx.h"
#include "engine/room/room_irs.h"
#include "engine/voice/sax.h"
#include "phrase_rig.h"
#include "settings/config.h"
#include "support/alloc_counter.h"
#include "support/sax_test_access.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

constexpr int kBlock = 1024;

// One device callback: the voice, the room, and what an engine swap asks of the
// outgoing engine.
std::size_t callback(Sax& sax, RoomFX& room, float* left, float* right, bool swap) ONDREL_NONBLOCKING {
  sax.render(kBlock, left, right);
  room.process(kBlock, left, right);
  return swap ? sax.liveState().size() : 0;
}

TEST(SaxRealtime, EveryPhraseRendersWithoutAllocatingFreeingOrLocking) {
  enableFlushToZero();
  TempDir dir;
  BankSpec recipe = phraseBankSpec();
  recipe.vibratoSets["custom_set"] = VibratoSpec{};
  const auto bank = loadBank(writeBank(dir / "bank", recipe));
  RoomIRs::shared().setDirectory(builtResources() / "room");

  for (const NamedPhrase& phrase : builtInPhrases()) {
    auto cfg = std::make_shared<Config>();
    cfg->set(ParamId::growl, 0.6);
    cfg->set(ParamId::growlThreshold, 0.6);
    cfg->set(ParamId::compRatio, 3);
    cfg->set(ParamId::autoVibrato, 1);
    cfg->set(ParamId::attackBite, 1);
    cfg->setOption("fnKey3", "octUp");
    Sax sax(bank, cfg, 48000, static_cast<int>(phrase.list.events.size()) + 16);
    for (const Ev& e : phrase.list.events) sax.events.push(e);
    RoomFX room(48000);
    room.setEcho(cfg->get(ParamId::echoTimeMs), cfg->get(ParamId::echoFeedback), cfg->get(ParamId::echoToneHz), 20);
    room.setReverb("smallRoom", 40);  // the shortest response: every room runs the same code

    std::vector<float> left(kBlock), right(kBlock);
    const auto blocks = static_cast<int>(std::ceil(phrase.list.seconds * 48000 / kBlock));
    callback(sax, room, left.data(), right.data(), false);  // warm-up: the room's hand-over
    AllocCounter::reset();
    for (int b = 1; b < blocks; ++b) {
      // Control threads change settings between callbacks; the next render
      // call re-derives on the render thread.
      if (b == blocks / 3) {
        cfg->set(ParamId::edge, 0.5);
        cfg->setOption("vibStyle", "custom_set");
        cfg->set(ParamId::fnCustomCC, 20);
      }
      if (b == blocks / 2) sax.events.push(Ev{0, EvKind::cc, 82, 127});
      AllocCounter::arm();
      callback(sax, room, left.data(), right.data(), b % 50 == 0);
      AllocCounter::disarm();
      ASSERT_TRUE(std::isfinite(left[0]) && std::isfinite(right[kBlock - 1])) << phrase.name;
    }
    EXPECT_EQ(AllocCounter::allocations(), 0u) << phrase.name;
    EXPECT_EQ(AllocCounter::releases(), 0u) << phrase.name;
    EXPECT_GT(st(sax).probe.attacks, 0) << phrase.name;
  }
}

}  // namespace
}  // namespace ondrel::testing
