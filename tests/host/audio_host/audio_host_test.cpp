/*
 * Exercises the live audio host against a fake output device and a main queue that stands still
 * until a test moves it. Each test builds its own HostRig, changes settings or the device, then
 * steps two independent clocks: rendered frames through pump, and main-thread time through tick,
 * advance or runPending. Faults are staged by moving one clock without the other, and the result
 * is read back from the device's counters, the recorded callbacks and the host's internals.
 */
#include "host/audio_host/audio_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/room/room_fx.h"
#include "host/engine_holder/sax_host.h"
#include "host_rig.h"

namespace ondrel {
namespace {

using testing::FakeAudioDevice;
using testing::HostRig;

TEST(AudioHost, StartsOnTheDefaultOutputAtItsRate) {
  HostRig rig({.rate = 44100, .name = "Built-in Output", .bluetooth = true});
  // Both settings go in before start(), which has to carry them to the device and the engine
  // without any applyLive call.
  rig.cfg->set("bufferFrames", 256);
  rig.cfg->set("monitorVolume", 0.5);
  rig.host->start();
  EXPECT_EQ(rig.host->sampleRate(), 44100);
  EXPECT_EQ(rig.dev->openedRate(), 44100);
  EXPECT_EQ(rig.dev->requestedBufferFrames(), 256u);
  EXPECT_EQ(rig.host->outputName(), "Built-in Output");
  EXPECT_TRUE(rig.host->outputBT());
  // 0.5 is exact in binary, so plain equality holds even after a conversion to float.
  EXPECT_EQ(AudioHostTestAccess::engine(*rig.host).outputVolume(), 0.5f);
  EXPECT_EQ(AudioHostTestAccess::live(*rig.host)->sr, 44100);
  EXPECT_EQ(AudioHostTestAccess::live(*rig.host)->bank, rig.bankA);
}

TEST(AudioHost, ADeviceWithoutARateRunsAt48kHz) {
  // A rate of 0 must not reach the voice: the host, the opened stream and the voice all have to
  // agree on the 48000 fallback.
  HostRig rig({.rate = 0});
  rig.host->start();
  EXPECT_EQ(rig.host->sampleRate(), 48000);
  EXPECT_EQ(rig.dev->openedRate(), 48000);
  EXPECT_EQ(AudioHostTestAccess::live(*rig.host)->sr, 48000);
}

TEST(AudioHost, TestModeLeavesTheBufferSizeToTheDevice) {
  HostRig rig;
  // Has to precede start(), because the first open already decides which block size is requested;
  // 0 means that none is, despite the 512 in the settings.
  rig.host->setManageDevice(false);
  rig.cfg->set("bufferFrames", 512);
  rig.host->start();
  EXPECT_EQ(rig.dev->requestedBufferFrames(), 0u);
  rig.host->applyLive({"bufferFrames"});
  // Gives a posted reopen its chance to run, so a count of 1 really means that none was asked for.
  rig.queue.runPending();
  EXPECT_EQ(rig.dev->opens(), 1) << "nothing changes";
}

TEST(AudioHost, AFailedStartThrowsAndInstallsNoWatchdog) {
  HostRig rig;
  rig.dev->failStarts(1, "device busy");
  EXPECT_THROW(rig.host->start(), AudioDeviceError);
  // An empty queue shows that the throwing start left no timer behind; the three seconds that
  // follow would otherwise produce restart messages.
  EXPECT_EQ(rig.queue.waiting(), 0u);
  rig.tick(3);
  EXPECT_TRUE(rig.messages.empty());
}

TEST(AudioHost, InputReachesThePlayingVoiceOnlyAfterStart) {
  HostRig rig;
  rig.host->midiEvent(Ev{0, EvKind::noteOn, 60, 90});  // no engine yet: dropped
  rig.host->start();
  // Renders a few blocks so that a wrongly kept note 60 would have reached the voice by now.
  rig.pump(1024);
  EXPECT_TRUE(testing::st(*AudioHostTestAccess::live(*rig.host)).held.empty());
  rig.play(62);
  rig.pump(1024);
  EXPECT_EQ(testing::st(*AudioHostTestAccess::live(*rig.host)).held, (std::vector<int>{62}));
}

TEST(AudioHost, StalledOutputRestartsOnTheSecondTickWithoutProgress) {
  HostRig rig;
  rig.host->start();
  // 4800 frames are 0.1 s at 48 kHz, enough for the next tick to see that the frame count has
  // moved.
  rig.pump(4800);
  rig.tick();  // progress
  EXPECT_FALSE(rig.host->audioStalled());

  rig.dev->pause(true);  // still claims to run
  rig.tick();
  EXPECT_FALSE(rig.host->audioStalled()) << "one tick without progress is only suspect";
  EXPECT_EQ(rig.dev->opens(), 1);
  // The default output changes between the suspect tick and the restart. The reopened stream takes
  // up the new device, as its name in the message shows, yet this counts as a stall restart and
  // not as an output change.
  rig.dev->setDefaultOutput("fake:0", "Loa ngoài", false, 48000);
  rig.tick();
  EXPECT_TRUE(rig.host->audioStalled());
  EXPECT_EQ(rig.dev->opens(), 2);
  EXPECT_EQ(rig.host->audioRestarts(), 1);
  ASSERT_EQ(rig.messages, (std::vector<std::string>{"Âm thanh bị treo, đã tự khởi động lại (Loa ngoài)"}));
  EXPECT_EQ(rig.outputChanges, 0);

  // Still no progress: a restart at every second tick.
  rig.tick();
  // The restart cleared the suspicion, so the first tick after it only suspects again and the
  // second one reopens.
  EXPECT_EQ(rig.dev->opens(), 2);
  rig.tick();
  EXPECT_EQ(rig.dev->opens(), 3);
  EXPECT_EQ(rig.host->audioRestarts(), 2);

  rig.dev->pause(false);
  rig.pump(4800);
  rig.tick();
  EXPECT_FALSE(rig.host->audioStalled());
  // One message for each of the two restarts; the return of progress is not reported.
  EXPECT_EQ(rig.messages.size(), 2u);
}

TEST(AudioHost, AStoppedOutputIsRetriedEverySecondAndReportedAt1And15And30Failures) {
  HostRig rig;
  rig.host->start();
  const auto voice = AudioHostTestAccess::live(*rig.host);
  rig.pump(4800);
  rig.tick();  // t = 1 s, healthy

  // 1000 failures outlast the 30 ticks below, so no attempt succeeds before failOpens(0).
  rig.dev->failOpens(1000, "không có thiết bị");
  rig.dev->stopByItself();
  rig.tick(30);  // t = 2 … 31 s

  const std::string failed = "Không bật lại được âm thanh (không có thiết bị), đang thử lại…";
  // t = 2: the stopped stream counts as a configuration change whose
  // restart fails (failure 1); from t = 3 every tick restarts the stalled
  // output (failures 2, 3 …): failure 15 at t = 16, failure 30 at t = 31.
  EXPECT_EQ(rig.messages, (std::vector<std::string>{failed, failed, failed}));
  EXPECT_EQ(rig.messageTimes, (std::vector<long>{2000, 16000, 31000}));
  // Only the first attempt ran as a configuration change; the retries after it announce no output
  // change.
  EXPECT_EQ(rig.outputChanges, 1);
  // Failed attempts are not counted as restarts; the count moves to 1 once an open succeeds.
  EXPECT_EQ(rig.host->audioRestarts(), 0);
  EXPECT_TRUE(rig.host->audioStalled());

  rig.dev->failOpens(0);
  rig.tick();
  // A stream that stopped is worded differently ("bị dừng") from one that hung while claiming to
  // run ("bị treo").
  EXPECT_EQ(rig.messages.back(), "Âm thanh bị dừng, đã tự khởi động lại (Fake Output)");
  EXPECT_EQ(rig.host->audioRestarts(), 1);
  EXPECT_EQ(AudioHostTestAccess::live(*rig.host), voice) << "the voice survives restarts";
  EXPECT_EQ(rig.dev->openedRate(), 48000);

  rig.pump(4800);
  rig.tick();
  EXPECT_FALSE(rig.host->audioStalled());
  rig.dev->failOpens(1000, "x");
  rig.dev->stopByItself();
  rig.tick(3);
  // Three failure messages and one success make 4, and the new failure 1 adds the fifth. Had the
  // old count run on past 30, none of these three ticks would match a reported number.
  EXPECT_EQ(rig.messages.size(), 5u) << "a success restarts the count of failures";
}

TEST(AudioHost, ANewDefaultOutputRestartsQuietlyAtTheEnginesRate) {
  HostRig rig;
  rig.host->start();
  const auto voice = AudioHostTestAccess::live(*rig.host);
  rig.pump(4800);
  rig.tick();

  rig.dev->setDefaultOutput("usb:1", "Tai nghe USB", true, 44100);
  // Sound keeps flowing on the old stream, so the tick reopens because of the changed default and
  // not because of a stall. That is why no message or restart is counted.
  rig.pump(4800);
  rig.tick();
  EXPECT_EQ(rig.dev->opens(), 2);
  EXPECT_EQ(rig.outputChanges, 1);
  EXPECT_TRUE(rig.messages.empty());
  EXPECT_EQ(rig.host->outputName(), "Tai nghe USB");
  EXPECT_TRUE(rig.host->outputBT());
  EXPECT_EQ(rig.dev->openedRate(), 48000) << "reopened at the rate the voices run at";
  EXPECT_EQ(AudioHostTestAccess::live(*rig.host), voice);
  EXPECT_EQ(rig.host->audioRestarts(), 0);

  // A device that announces the change itself.
  rig.dev->announceConfigurationChange();
  // An announced change needs no watchdog tick: running the pending work is enough, with no time
  // passing.
  rig.queue.runPending();
  EXPECT_EQ(rig.dev->opens(), 3);
  EXPECT_EQ(rig.outputChanges, 2);

  // A failed configuration restart is reported, and still announced.
  rig.dev->failOpens(1, "bận");
  rig.dev->announceConfigurationChange();
  rig.queue.runPending();
  EXPECT_EQ(rig.outputChanges, 3);
  EXPECT_EQ(rig.messages, (std::vector<std::string>{"Không bật lại được âm thanh (bận), đang thử lại…"}));
}

TEST(AudioHost, SwitchBankBeforeStartOnlyStoresTheBank) {
  HostRig rig;
  rig.host->switchBank(rig.bankB);
  EXPECT_EQ(rig.host->bank(), rig.bankB);
  // Without an engine there is nothing to fade, so the switch must not create one.
  EXPECT_EQ(AudioHostTestAccess::input(*rig.host), nullptr);
  rig.host->start();
  EXPECT_EQ(AudioHostTestAccess::live(*rig.host)->bank, rig.bankB);
}

TEST(AudioHost, SwitchBankCrossfadesAndReleasesTheOldVoiceHalfASecondLater) {
  HostRig rig;
  rig.host->start();
  rig.play(62);
  rig.pump(4800);
  // A weak pointer, because a strong copy held here would keep the old voice alive and the expiry
  // check at the end could not pass.
  std::weak_ptr<Sax> old = AudioHostTestAccess::live(*rig.host);

  rig.host->switchBank(rig.bankB);
  EXPECT_EQ(rig.host->bank(), rig.bankB);
  EXPECT_EQ(AudioHostTestAccess::input(*rig.host)->bank, rig.bankB) << "input goes to the incoming voice";
  // No block has been rendered since the switch, so the old voice is still the one heard although
  // input already goes to the new one.
  EXPECT_EQ(AudioHostTestAccess::live(*rig.host), old.lock());

  rig.pump(2048);  // past the 1440-frame fade
  EXPECT_EQ(AudioHostTestAccess::live(*rig.host)->bank, rig.bankB);
  // Note 62 was sent to the old voice only; the swap hands the held note on to the new one.
  EXPECT_EQ(testing::st(*AudioHostTestAccess::live(*rig.host)).held, (std::vector<int>{62}));
  EXPECT_EQ(AudioHostTestAccess::holder(*rig.host)->retiredCount(), 1u);

  // Pumping moved no queue time, so 499 ms and then 1 ms add up to exactly the half second since
  // the switch.
  rig.queue.advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(old.expired());
  rig.queue.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(old.expired()) << "released on the main thread";
}

TEST(AudioHost, ApplyLiveReappliesOnlyWhatChanged) {
  HostRig rig;
  rig.host->applyLive({"echoMix", "monitorVolume"});  // before start: nothing to apply to
  rig.host->start();
  RoomFX& room = *AudioHostTestAccess::nodes(*rig.host)->room;
  const float wetBefore = room.reverbWet();

  rig.cfg->set("echoMix", 30);
  rig.cfg->set("reverbWet", 40);  // changed, but not named
  rig.host->applyLive({"echoMix"});
  // The setting is in percent and the room takes a fraction: 30 becomes 0.30.
  EXPECT_FLOAT_EQ(room.echoWet(), 0.30f);
  EXPECT_EQ(room.reverbWet(), wetBefore);

  rig.host->applyLive({"reverbWet"});
  EXPECT_FLOAT_EQ(room.reverbWet(), 0.40f);

  rig.cfg->set("monitorVolume", 0.25);
  // Changed but not named in the next call, so the room must stay at 0.30 and not move to 0.50.
  rig.cfg->set("echoMix", 50);
  rig.host->applyLive({"monitorVolume"});
  EXPECT_EQ(AudioHostTestAccess::engine(*rig.host).outputVolume(), 0.25f);
  EXPECT_FLOAT_EQ(room.echoWet(), 0.30f);

  rig.cfg->set("bufferFrames", 512);
  rig.host->applyLive({"bufferFrames"});
  rig.queue.runPending();
  EXPECT_EQ(rig.dev->opens(), 2) << "a new block size reopens the stream";
  EXPECT_EQ(rig.dev->requestedBufferFrames(), 512u);
  rig.host->applyLive({"bufferFrames"});
  rig.queue.runPending();
  EXPECT_EQ(rig.dev->opens(), 2) << "the same size again changes nothing";
}

// A sound server (JACK) keeps its own period: a new bufferFrames setting
// would only interrupt the sound by reopening.
TEST(AudioHost, UnderASoundServerTheBufferSettingReopensNothing) {
  HostRig rig({.serverTiming = AudioDevice::ServerTiming{64, 128}});
  rig.host->start();
  ASSERT_TRUE(rig.host->serverTiming());
  EXPECT_EQ(rig.host->serverTiming()->periodFrames, 64u);
  rig.cfg->set("bufferFrames", 512);
  // The same call reopens the stream when the device has no server timing, as the test above
  // shows; here the count has to stay at 1.
  rig.host->applyLive({"bufferFrames"});
  rig.queue.runPending();
  EXPECT_EQ(rig.dev->opens(), 1);
}

TEST(AudioHost, MetersTakeWhatWasRenderedSinceTheLastReading) {
  HostRig rig;
  rig.host->start();
  Meters m = rig.host->takeMeters();
  EXPECT_EQ(m.peak, 0);
  EXPECT_EQ(m.rms, 0);

  rig.play(62);
  rig.pump(9600);
  m = rig.host->takeMeters();
  EXPECT_GT(m.peak, 0.01);
  EXPECT_GT(m.rms, 0.001);
  // Holds for any signal when both values cover the same samples, since a mean cannot exceed the
  // maximum.
  EXPECT_LE(m.rms, m.peak);
  // meters() repeats the last reading without consuming anything, whereas takeMeters() starts a
  // new interval.
  EXPECT_EQ(rig.host->meters().peak, m.peak);
  EXPECT_EQ(rig.host->meters().rms, m.rms);

  m = rig.host->takeMeters();
  EXPECT_EQ(m.peak, 0) << "nothing rendered since";
  EXPECT_EQ(m.rms, 0);
  EXPECT_EQ(rig.host->meters().peak, 0);
}

TEST(AudioHost, SpectrumOfThePlayingVoice) {
  HostRig rig;
  rig.host->start();
  rig.pump(8192);
  auto levels = rig.host->spectrumNow();
  ASSERT_EQ(levels.size(), 96u);
  // Silence sits on the floor of -120 in all 96 bands.
  for (double l : levels) EXPECT_EQ(l, -120.0);

  rig.play(69);  // A4
  rig.pump(24000);
  levels = rig.host->spectrumNow();
  const auto loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
  EXPECT_GT(levels[static_cast<std::size_t>(loudest)], -40.0);
  // The loudest band's frequency need not be the note's own, so 7 % is allowed: 440 ± 30.8, or
  // about 409 to 471 Hz.
  EXPECT_NEAR(rig.host->spectrum().freqs()[static_cast<std::size_t>(loudest)], 440, 440 * 0.07);
}

TEST(AudioHost, OffersTheInputEngineAndTheHeardEnginesTelemetryAndScope) {
  HostRig rig;
  // Before start there is no engine, and each accessor says so in its own way: false, null or an
  // empty vector.
  EXPECT_FALSE(rig.host->pushEvent(Ev{0, EvKind::noteOn, 60, 90}));
  EXPECT_EQ(rig.host->liveTelemetry(), nullptr);
  EXPECT_TRUE(rig.host->liveScope(256).empty());

  rig.host->start();
  EXPECT_TRUE(rig.host->pushEvent(Ev{0, EvKind::cc, 2, 100}));
  EXPECT_TRUE(rig.host->pushEvent(Ev{0, EvKind::noteOn, 62, 90}));
  rig.pump(9600);
  const auto tele = rig.host->liveTelemetry();
  ASSERT_NE(tele, nullptr);
  EXPECT_EQ(tele->get(TL::midi), 62);
  const std::vector<float> scope = rig.host->liveScope(512);
  ASSERT_EQ(scope.size(), 512u);
  EXPECT_GT(*std::max_element(scope.begin(), scope.end()), 0.01f);
  // Asking for twice the ring returns just the ring's length, so callers must use the returned
  // size.
  EXPECT_EQ(rig.host->liveScope(Sax::ringSize * 2).size(), static_cast<std::size_t>(Sax::ringSize));

  // After a switch the heard engine is another; the old telemetry stays
  // readable while held.
  rig.host->switchBank(rig.bankB);
  rig.pump(4800);
  EXPECT_NE(rig.host->liveTelemetry(), tele);
  EXPECT_EQ(tele->get(TL::midi), 62);
}

}  // namespace
}  // namespace ondrel
