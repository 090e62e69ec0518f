// Whole phrases at the default settings through every room preset: a finite
// output that never exceeds full scale.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "engine/bank/bank.h"
#include "engine/room/room_fx.h"
#include "engine/room/room_irs.h"
#include "engine/voice/sax.h"
#include "phrase_rig.h"
#include "settings/config.h"
#include "support/temp_dir.h"

namespace ondrel::testing {
namespace {

// Under AddressSanitizer the long convolutions of all seven rooms would take
// minutes; one room runs the same code, and the full set runs in the plain build.
std::vector<std::string_view> roomsToCheck() {
#if defined(__SANITIZE_ADDRESS__)
  return {"smallRoom"};
#else
  return {RoomIRs::presets.begin(), RoomIRs::presets.end()};
#endif
}

// The helper returns void because the fatal ASSERT inside it needs that; such a failure ends the
// whole check, while the EXPECT failures let the remaining phrases and rooms run.
void checkEveryPhraseAndRoom(const std::shared_ptr<const Bank>& bank) {
  RoomIRs::shared().setDirectory(builtResources() / "room");
  constexpr int kBlock = 1024;

  for (const NamedPhrase& phrase : builtInPhrases()) {
    // The voice once per phrase; its output through each room.
    auto cfg = std::make_shared<Config>();
    // The whole phrase is queued before the first render, so the queue's capacity follows the
    // event count, with 16 to spare; the dropped() check below confirms that nothing was lost.
    Sax sax(bank, cfg, 48000, static_cast<int>(phrase.list.events.size()) + 16);
    for (const Ev& e : phrase.list.events) sax.events.push(e);
    // The last block may be short: 2.5 s gives 120000 frames, which is 117 blocks of 1024 and one
    // of 192.
    const auto frames = static_cast<std::size_t>(phrase.list.seconds * 48000);
    std::vector<float> voice(frames), scratch(kBlock);
    for (std::size_t off = 0; off < frames; off += kBlock) {
      const int n = static_cast<int>(std::min<std::size_t>(kBlock, frames - off));
      // Only the first channel is kept; scratch takes the second and is overwritten by each block.
      sax.render(n, voice.data() + off, scratch.data());
    }
    float voicePeak = 0;
    for (float x : voice) {
      // Tested before the peak is updated, because std::max keeps the old peak when compared with
      // a NaN and would hide it.
      ASSERT_TRUE(std::isfinite(x)) << phrase.name;
      voicePeak = std::max(voicePeak, std::abs(x));
    }
    EXPECT_LE(voicePeak, 1.0f) << phrase.name;
    // A silent render would pass the other checks, so the phrase must also be heard.
    EXPECT_GT(voicePeak, 0.05f) << phrase.name;
    EXPECT_EQ(sax.events.dropped(), 0);

    for (std::string_view preset : roomsToCheck()) {
      // A new room for each preset, so no echo or reverb tail carries over from the one before.
      RoomFX room(48000);
      room.setEcho(cfg->get(ParamId::echoTimeMs), cfg->get(ParamId::echoFeedback), cfg->get(ParamId::echoToneHz),
                   cfg->get(ParamId::echoMix));
      room.setReverb(std::string(preset), cfg->get(ParamId::reverbWet));
      std::vector<float> left(kBlock), right(kBlock);
      float peak = 0;
      bool finite = true;
      for (std::size_t off = 0; off < frames; off += kBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, frames - off));
        // The room processes in place, so it gets copies and the voice stays intact for the next
        // preset.
        std::copy_n(voice.data() + off, n, left.data());
        std::copy_n(voice.data() + off, n, right.data());
        room.process(n, left.data(), right.data());
        for (int i = 0; i < n; ++i) {
          finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
          peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
        }
      }
      EXPECT_TRUE(finite) << phrase.name << " in " << preset;
      EXPECT_LE(peak, 1.0f) << phrase.name << " in " << preset;
    }
  }
}

TEST(SaxPhrases, EveryPhraseThroughEveryRoomStaysFiniteAndUnderFullScale) {
  TempDir dir;
  checkEveryPhraseAndRoom(loadBank(writeBank(dir / "bank", phraseBankSpec())));
}

TEST(SaxPhrases, TheBuiltInAltoSoundToo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the same code as with the test bank, slower";
#endif
  const auto dir = builtResources() / "mods" / "alto";
  const auto manifest = readFile(dir / "manifest.json");
  // A missing manifest skips the test, but one that is present and doesn't parse fails it below.
  if (!manifest) GTEST_SKIP() << "the built-in sound is made by the default build";
  const auto json = parseJson(*manifest);
  ASSERT_TRUE(json.has_value());
  checkEveryPhraseAndRoom(loadBank(dir / "bank", std::nullopt, Voicing(*json)));
}

}  // namespace
}  // namespace ondrel::testing
