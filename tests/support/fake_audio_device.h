#pragma once
// An output device for tests: no sound card. A test pumps blocks through the
// opened stream's renderer on its own thread (render), or lets a render
// thread of the fake's own run them (runThread). It can pause rendering
// while the stream still claims to run (a stalled device), stop the stream
// as an unplugged device would, make opens or starts fail, change the
// default output and announce a configuration change.
//
// Header-only, so that it links wherever the host library does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_device.h"

namespace ondrel::testing {

class FakeAudioDevice final : public AudioDevice {
 public:
  struct Options {
    double rate = 48000;  // what the output reports; 0 is allowed
    int channels = 2;
    std::string name = "Fake Output";
    bool bluetooth = false;
    std::string id = "fake:0";
    // What a sound server imposes on an open stream (as JACK does); none.
    std::optional<ServerTiming> serverTiming{};
  };

  FakeAudioDevice() : FakeAudioDevice(Options{}) {}
  explicit FakeAudioDevice(Options o) : opt_(std::move(o)) {}
  ~FakeAudioDevice() override { stop(); }

  // ---- What the host sees ----
  std::string defaultOutputId() override {
    std::lock_guard<std::mutex> g(lock_);
    return opt_.id;
  }
  OutputInfo defaultOutputInfo() override {
    std::lock_guard<std::mutex> g(lock_);
    return OutputInfo{opt_.name, opt_.bluetooth};
  }
  double defaultOutputRate() override {
    std::lock_guard<std::mutex> g(lock_);
    return opt_.rate;
  }
  bool isRunning() override { return running_.load(); }
  unsigned bufferFrames() override { return open_ ? frames_.load() : 0; }
  int channelCount() override { return open_ ? channels_ : 0; }
  std::optional<ServerTiming> serverTiming() override {
    std::lock_guard<std::mutex> g(lock_);
    return open_ ? opt_.serverTiming : std::nullopt;
  }

  // ---- Test controls (any thread) ----
  // A new default output.
  void setDefaultOutput(std::string id, std::string name, bool bluetooth, double rate) {
    std::lock_guard<std::mutex> g(lock_);
    opt_.id = std::move(id);
    opt_.name = std::move(name);
    opt_.bluetooth = bluetooth;
    opt_.rate = rate;
  }
  // The next `count` opens throw `why`.
  void failOpens(int count, std::string why = "device unavailable") {
    std::lock_guard<std::mutex> g(lock_);
    failOpens_ = count;
    failWhy_ = std::move(why);
  }
  void failStarts(int count, std::string why = "device busy") {
    std::lock_guard<std::mutex> g(lock_);
    failStarts_ = count;
    failWhy_ = std::move(why);
  }
  // While paused the stream claims to run but renders nothing.
  void pause(bool paused) { paused_ = paused; }
  // The stream stops by itself, as when the device goes away.
  void stopByItself() {
    running_ = false;
    joinThread();
  }
  void announceConfigurationChange() { notifyConfigurationChange(); }

  // ---- Pumping ----
  // One block of `frames` frames through the renderer, when a stream runs
  // and is not paused; returns the frames rendered. Test thread.
  int render(int frames) {
    if (!running_ || paused_ || !renderer_ || frames <= 0) return 0;
    renderBlock(frames);
    return frames;
  }
  // One block into the caller's buffers, without copying or keeping
  // anything (allocation-free, for the real-time tests).
  int renderInto(int frames, float* const* channels, int channelCount) {
    if (!running_ || paused_ || !renderer_ || frames <= 0) return 0;
    renderer_->renderAudio(frames, channels, channelCount);
    return frames;
  }
  // Blocks of bufferFrames() until `frames` frames are rendered.
  int renderFrames(int frames) {
    int done = 0;
    const int block = static_cast<int>(std::max(1u, frames_.load()));
    while (done < frames) {
      const int n = render(std::min(block, frames - done));
      if (n == 0) break;
      done += n;
    }
    return done;
  }
  // Renders blocks of bufferFrames() on a thread of the fake's own, paced
  // at about real time, from start until stop (or stopByItself).
  void runThread(bool threaded) { threaded_ = threaded; }
  // Everything rendered since the last clear, channel c.
  std::vector<float> output(int c) {
    std::lock_guard<std::mutex> g(outLock_);
    return c < static_cast<int>(out_.size()) ? out_[static_cast<std::size_t>(c)] : std::vector<float>{};
  }
  void clearOutput() {
    std::lock_guard<std::mutex> g(outLock_);
    for (auto& ch : out_) ch.clear();
  }
  void keepOutput(bool keep) { keepOutput_ = keep; }
  std::int64_t framesRendered() const { return rendered_.load(); }

  // ---- What the host asked for ----
  int opens() const { return opens_.load(); }
  double openedRate() const { return openedRate_.load(); }
  unsigned requestedBufferFrames() const { return requested_.load(); }

 protected:
  void openStream(double sampleRate, unsigned bufferFrames, AudioRenderer& renderer) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (failOpens_ > 0) {
        --failOpens_;
        throw AudioDeviceError(failWhy_);
      }
    }
    ++opens_;
    openedRate_ = sampleRate;
    requested_ = bufferFrames;
    frames_ = bufferFrames > 0 ? bufferFrames : 256;
    channels_ = std::max(1, opt_.channels);
    renderer_ = &renderer;
    open_ = true;
    std::lock_guard<std::mutex> g(outLock_);
    out_.assign(static_cast<std::size_t>(channels_), {});
  }
  void startStream() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!open_) throw AudioDeviceError("no stream");
      if (failStarts_ > 0) {
        --failStarts_;
        throw AudioDeviceError(failWhy_);
      }
    }
    running_ = true;
    if (threaded_) {
      thread_ = std::thread([this] {
        const auto block = std::chrono::duration<double>(frames_.load() / std::max(1.0, openedRate_.load()));
        auto next = std::chrono::steady_clock::now();
        while (running_) {
          if (!paused_) renderBlock(static_cast<int>(frames_.load()));
          next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(block);
          std::this_thread::sleep_until(next);
        }
      });
    }
  }
  void stopStream() noexcept override {
    running_ = false;
    joinThread();
    open_ = false;
  }

 private:
  void joinThread() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  void renderBlock(int frames) {
    std::vector<std::vector<float>>& buf = scratch_;
    buf.resize(static_cast<std::size_t>(channels_));
    float* ptrs[8] = {};
    for (int c = 0; c < channels_ && c < 8; ++c) {
      auto& ch = buf[static_cast<std::size_t>(c)];
      ch.assign(static_cast<std::size_t>(frames), 1234.5f);  // what a device buffer may hold before
      ptrs[c] = ch.data();
    }
    renderer_->renderAudio(frames, ptrs, std::min(channels_, 8));
    rendered_ += frames;
    if (!keepOutput_) return;
    std::lock_guard<std::mutex> g(outLock_);
    for (int c = 0; c < channels_ && c < 8; ++c) {
      auto& dst = out_[static_cast<std::size_t>(c)];
      dst.insert(dst.end(), ptrs[c], ptrs[c] + frames);
    }
  }

  std::mutex lock_;
  Options opt_;
  int failOpens_ = 0;
  int failStarts_ = 0;
  std::string failWhy_;

  AudioRenderer* renderer_ = nullptr;
  bool open_ = false;
  int channels_ = 2;
  std::atomic<unsigned> frames_{256};
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> threaded_{false};
  std::atomic<bool> keepOutput_{true};
  std::thread thread_;
  std::vector<std::vector<float>> scratch_;

  std::mutex outLock_;
  std::vector<std::vector<float>> out_;
  std::atomic<std::int64_t> rendered_{0};
  std::atomic<int> opens_{0};
  std::atomic<double> openedRate_{0};
  std::atomic<unsigned> requested_{0};
};

}  // namespace ondrel::testing
