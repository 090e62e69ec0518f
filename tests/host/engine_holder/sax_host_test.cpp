#include "host/engine_holder/sax_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/bank/bank.h"
#include "engine/voice/sax.h"
#include "settings/config.h"
#include "support/bank_builder.h"
#include "support/sax_test_access.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

using testing::BankSpec;

// Banks and settings shared by the engines of a test. Two banks with
// different timbres make the crossfade visible.
class Engines {
 public:
  Engines() : cfg_(std::make_shared<Config>()) {
    BankSpec a;
    a.lowMidi = 55;
    a.noteCount = 12;
    a.vibrato.reset();
    a.noises = false;
    BankSpec b = a;
    b.harmonics = {0.3, 1.0, 0.1};
    bankA_ = loadBank(testing::writeBank(dir_ / "a", a));
    bankB_ = loadBank(testing::writeBank(dir_ / "b", b));
    cfg_->set(ParamId::driftCents, 0);
  }
  Config& cfg() { return *cfg_; }
  std::shared_ptr<Sax> a(double rate = 48000) { return std::make_shared<Sax>(bankA_, cfg_, rate); }
  std::shared_ptr<Sax> b(double rate = 48000) { return std::make_shared<Sax>(bankB_, cfg_, rate); }

 private:
  testing::TempDir dir_;
  std::shared_ptr<Config> cfg_;
  std::shared_ptr<const Bank> bankA_, bankB_;
};

// A note held with breath, pushed the way live input is (time 0).
void play(Sax& s, int note = 62) {
  s.events.push(Ev{0, EvKind::cc, 2, 100});
  s.events.push(Ev{0, EvKind::noteOn, note, 90});
}

struct Block {
  std::vector<float> l, r;
  explicit Block(int n) : l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n)) {}
};

Block renderHost(SaxHost& host, int n) {
  Block b(n);
  host.render(n, b.l.data(), b.r.data());
  return b;
}

// What an engine renders when called as the holder calls the fading one:
// in chunks of SaxHost::capacity frames.
Block renderChunked(Sax& s, int n) {
  Block b(n);
  for (int k = 0; k < n; k += SaxHost::capacity) {
    const int m = std::min(SaxHost::capacity, n - k);
    s.render(m, b.l.data() + k, b.r.data() + k);
  }
  return b;
}

Block renderWhole(Sax& s, int n) {
  Block b(n);
  s.render(n, b.l.data(), b.r.data());
  return b;
}

// The holder's output during a fade: out = fading × (1 − g) + incoming × g.
std::vector<float> mix(const std::vector<float>& fading, const std::vector<float>& incoming, int fadePos,
                       int fadeLen) {
  std::vector<float> out(incoming.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto g = static_cast<float>(std::min(1.0, static_cast<double>(fadePos + static_cast<int>(i)) / fadeLen));
    out[i] = fading[i] * (1.0f - g) + incoming[i] * g;
  }
  return out;
}

void replayLiveState(const Sax& from, Sax& to) {
  for (const Ev& e : from.liveState()) to.events.push(e);
}

TEST(SaxHost, FadeLengthIs30msWithAFloorOf64Frames) {
  Engines e;
  EXPECT_EQ(SaxHost(e.a(), 48000).fadeLength(), 1440);
  EXPECT_EQ(SaxHost(e.a(44100), 44100).fadeLength(), 1323);
  EXPECT_EQ(SaxHost(e.a(1000), 1000).fadeLength(), 64);
}

// The outgoing engine (and an identical twin rendered beside it) plays a
// note; a swap crossfades to the incoming engine, which starts from the
// replayed live state, exactly as the law says, frame by frame.
TEST(SaxHost, SwapCrossfadesLinearlyOver1440FramesAt48kHz) {
  Engines e;
  auto a = e.a(), aTwin = e.a();
  auto b = e.b(), bTwin = e.b();
  play(*a);
  play(*aTwin);
  SaxHost host(a, 48000);
  for (int i = 0; i < 20; ++i) {
    const Block got = renderHost(host, 256);
    ASSERT_EQ(got.l, renderWhole(*aTwin, 256).l);
  }

  host.switchTo(b);
  EXPECT_EQ(host.sax(), b) << "input goes to the pending engine";
  EXPECT_EQ(host.playing(), a) << "the outgoing engine is still heard";

  replayLiveState(*aTwin, *bTwin);
  int pos = 0;
  for (int block : {512, 512, 512, 512}) {
    const Block got = renderHost(host, block);
    const Block in = renderWhole(*bTwin, block);
    const Block out = renderChunked(*aTwin, block);
    const auto want = mix(out.l, in.l, pos, 1440);
    ASSERT_EQ(got.l, want) << "block at fade position " << pos;
    ASSERT_EQ(got.r, mix(out.r, in.r, pos, 1440));
    if (pos == 0) {
      EXPECT_EQ(got.l[0], out.l[0]) << "frame 0 is the outgoing engine alone";
    }
    if (pos == 512) {
      EXPECT_EQ(got.l[720 - 512], 0.5f * out.l[720 - 512] + 0.5f * in.l[720 - 512]) << "frame 720 is half and half";
    }
    if (pos == 1024) {
      EXPECT_EQ(got.l[1440 - 1024], in.l[1440 - 1024]) << "frame 1440 is the incoming engine alone";
      EXPECT_EQ(host.retiredCount(), 1u) << "retired in the block that ends the fade";
    }
    pos += block;
  }
  EXPECT_EQ(host.playing(), b);
  EXPECT_EQ(testing::st(*b).held, (std::vector<int>{62})) << "the held note carried over";
  EXPECT_EQ(host.playingSampleTime(), b->framesRendered());
  EXPECT_EQ(a->framesRendered(), 20 * 256 + 3 * 512) << "not rendered after the block that ended the fade";

  host.purge();
  EXPECT_EQ(host.retiredCount(), 0u);
  EXPECT_EQ(a.use_count(), 1) << "the holder let go of the outgoing engine";
}

TEST(SaxHost, BlocksLongerThanTheScratchRenderTheFadingEngineInChunks) {
  // At 480 kHz the fade lasts 14400 frames, longer than one chunk of 8192.
  Engines e;
  const double rate = 480000;
  auto a = e.a(rate), aTwin = e.a(rate);
  auto b = e.b(rate), bTwin = e.b(rate);
  play(*a);
  play(*aTwin);
  SaxHost host(a, rate);
  ASSERT_EQ(host.fadeLength(), 14400);
  renderHost(host, 1000);
  renderWhole(*aTwin, 1000);
  host.switchTo(b);
  replayLiveState(*aTwin, *bTwin);

  const Block got = renderHost(host, 20000);
  const Block in = renderWhole(*bTwin, 20000);
  const Block out = renderChunked(*aTwin, 20000);
  ASSERT_EQ(got.l, mix(out.l, in.l, 0, 14400));
  EXPECT_EQ(host.retiredCount(), 1u);
}

TEST(SaxHost, MonoOutputMixesItsOneBufferOnce) {
  Engines e;
  auto a = e.a(), aTwin = e.a();
  auto b = e.b(), bTwin = e.b();
  play(*a);
  play(*aTwin);
  SaxHost host(a, 48000);
  std::vector<float> mono(512), scratch(512);
  host.render(512, mono.data(), mono.data());
  aTwin->render(512, scratch.data(), scratch.data());

  host.switchTo(b);
  replayLiveState(*aTwin, *bTwin);
  host.render(512, mono.data(), mono.data());
  std::vector<float> in(512), out(512);
  bTwin->render(512, in.data(), in.data());
  aTwin->render(512, out.data(), out.data());
  EXPECT_EQ(mono, mix(out, in, 0, 1440));
}

TEST(SaxHost, TwoSwitchesBeforeARenderPlayOnlyTheSecond) {
  Engines e;
  auto a = e.a(), b1 = e.b(), b2 = e.b();
  SaxHost host(a, 48000);
  host.switchTo(b1);
  host.switchTo(b2);
  EXPECT_EQ(host.sax(), b2);
  EXPECT_EQ(host.retiredCount(), 1u) << "the first pending engine never plays";
  renderHost(host, 256);
  EXPECT_EQ(host.playing(), b2);
  EXPECT_EQ(b1->framesRendered(), 0);
  EXPECT_EQ(b2->framesRendered(), 256);
}

TEST(SaxHost, SwitchDuringAFadeCutsOffTheFadingEngineAndRestartsTheFade) {
  Engines e;
  auto a = e.a(), b = e.b(), bTwin = e.b(), c = e.a(), cTwin = e.a();
  play(*a);
  SaxHost host(a, 48000);
  renderHost(host, 256);
  host.switchTo(b);
  renderHost(host, 512);  // mid-fade: a fades, b rises
  replayLiveState(*a, *bTwin);  // a has not changed its state since
  renderWhole(*bTwin, 512);

  host.switchTo(c);
  replayLiveState(*bTwin, *cTwin);
  const Block got = renderHost(host, 512);
  EXPECT_EQ(host.playing(), c);
  EXPECT_GE(host.retiredCount(), 1u) << "a is retired at once";
  const Block in = renderWhole(*cTwin, 512);
  const Block out = renderChunked(*bTwin, 512);
  EXPECT_EQ(got.l, mix(out.l, in.l, 0, 1440)) << "b fades from gain 1, c rises from 0";
  const auto aTime = a->framesRendered();
  renderHost(host, 2048);
  EXPECT_EQ(a->framesRendered(), aTime) << "a is no longer rendered";
  EXPECT_EQ(host.retiredCount(), 2u);
}

// Input queued on the pending engine before its first block comes after the
// replayed live state: a note-off for the held note must not leave the
// replayed note-on sounding.
TEST(SaxHost, InputQueuedBeforeTheSwapComesAfterTheReplayedLiveState) {
  Engines e;
  auto a = e.a(), b = e.b();
  play(*a, 64);
  SaxHost host(a, 48000);
  renderHost(host, 512);
  ASSERT_EQ(testing::st(*a).held, (std::vector<int>{64}));

  host.switchTo(b);
  host.sax()->events.push(Ev{0, EvKind::noteOff, 64, 0});
  host.sax()->events.push(Ev{0, EvKind::noteOn, 67, 80});
  renderHost(host, 512);
  EXPECT_EQ(testing::st(*b).held, (std::vector<int>{67}));
}

TEST(SaxHost, AFullRetiredListDelaysRetirementUntilAPurge) {
  Engines e;
  auto a = e.a();
  play(*a);
  SaxHost host(a, 48000);
  // Sixteen engines retired unplayed fill the list's room; a seventeenth
  // pending one is what plays.
  std::vector<std::shared_ptr<Sax>> pending;
  for (int i = 0; i < 17; ++i) {
    pending.push_back(e.b());
    host.switchTo(pending.back());
  }
  EXPECT_EQ(host.retiredCount(), 16u);
  renderHost(host, 2048);  // the fade ends, but there is no room for a
  EXPECT_EQ(host.playing(), pending.back());
  EXPECT_EQ(host.retiredCount(), 16u);
  const auto aTime = a->framesRendered();

  host.purge();
  EXPECT_EQ(host.retiredCount(), 0u);
  renderHost(host, 0);  // nothing rendered, and yet the finished fade retires a
  EXPECT_EQ(host.retiredCount(), 1u);
  EXPECT_EQ(a->framesRendered(), aTime);
  // An eighteenth switch while sixteen wait grows the list off the render thread.
  for (int i = 0; i < 17; ++i) host.switchTo(e.b());
  EXPECT_EQ(host.retiredCount(), 17u);
}

// Input that arrived on the render thread goes into the next block at its
// frame: the engine takes it exactly as an event due at that frame on its
// own clock, so at the start of the 16-sample sub-block that holds it.
TEST(SaxHost, InputOnTheRenderThreadPlaysAtItsFrameOfTheNextBlock) {
  Engines e;
  e.cfg().set(ParamId::speakThreshold, 0);
  e.cfg().set(ParamId::breathThreshold, 0);
  for (int frame : {0, 40, 127}) {
    SCOPED_TRACE(frame);
    auto a = e.a();
    auto reference = e.a();
    SaxHost host(a, 48000);
    renderHost(host, 256);
    renderWhole(*reference, 256);

    host.pushNow(Ev{0, EvKind::cc, 2, 110}, frame);
    host.pushNow(Ev{0, EvKind::noteOn, 62, 90}, frame);
    reference->events.push(Ev{256 + frame, EvKind::cc, 2, 110});
    reference->events.push(Ev{256 + frame, EvKind::noteOn, 62, 90});
    const Block got = renderHost(host, 128);
    const Block want = renderWhole(*reference, 128);
    EXPECT_EQ(got.l, want.l);

    // Silent up to the sub-block that holds the frame, sounding within it.
    const auto first = std::find_if(got.l.begin(), got.l.end(), [](float v) { return v != 0.0f; }) - got.l.begin();
    const int subBlock = frame == 0 ? 0 : (frame - 1) / 16 * 16;
    EXPECT_GE(first, subBlock);
    EXPECT_LT(first, subBlock + 16);
  }
}

TEST(SaxHost, InputOnTheRenderThreadGoesToTheEngineSwappedInForTheBlock) {
  Engines e;
  auto a = e.a(), b = e.b();
  SaxHost host(a, 48000);
  renderHost(host, 256);
  host.switchTo(b);
  host.pushNow(Ev{0, EvKind::noteOn, 67, 80}, 10);
  renderHost(host, 128);
  EXPECT_EQ(testing::st(*b).held, (std::vector<int>{67}));
  EXPECT_TRUE(testing::st(*a).held.empty());
}

// Input read on a thread of its own is due one block after the render stood
// at its arrival, on the host clock the render thread reads.
std::atomic<std::int64_t> fakeHostNs{0};
std::int64_t fakeHostClock() { return fakeHostNs.load(); }

TEST(SaxHost, InputFromAThreadOfItsOwnIsDueOneBlockAfterItArrived) {
  Engines e;
  auto a = e.a(), b = e.b();
  SaxHost host(a, 48000, &fakeHostClock);
  const std::int64_t second = 1'000'000'000;

  host.pushArrived(Ev{0, EvKind::cc, 2, 100}, second);
  EXPECT_EQ(a->events.pop(0)->t, 0) << "before the first block: at once";

  fakeHostNs = second;
  renderHost(host, 128);  // samples 0...127 began at 1 s
  host.pushArrived(Ev{0, EvKind::noteOn, 62, 90}, second + 1'000'000);  // 48 frames in
  EXPECT_FALSE(a->events.pop(128 + 47));
  EXPECT_EQ(a->events.pop(128 + 48)->t, 176);

  host.switchTo(b);
  host.pushArrived(Ev{0, EvKind::noteOn, 64, 90}, second + 2'000'000);
  EXPECT_EQ(b->events.pop(0)->t, 0) << "an engine yet to play has no clock of its own yet";
}

}  // namespace
}  // namespace ondrel
