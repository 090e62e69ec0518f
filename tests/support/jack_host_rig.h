#pragma once
// The live host end to end on a private JACK server (dummy driver, no sound
// card): the output device on JACK (on a client of its own, or on the MIDI
// service's when the test shares it), the GLib main queue iterated by the test
// thread (which plays the main thread), and a JACK client of the test
// recording the program's output ports.
//
// A fixture owns one rig and declares whatever feeds the host (MIDI input, a
// scheduler) after it, so those go first.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/main_queue.h"
#include "engine/bank/bank.h"
#include "host/audio/rtaudio_device.h"
#include "host/audio_host/audio_host.h"
#include "settings/config.h"
#include "support/jack_audio_recorder.h"
#include "support/jack_server.h"

namespace ondrel::testing {

class JackHostRig {
 public:
  // A real-time server, as a player's set-up runs it: a busy machine's
  // ordinary threads then cannot hold up its cycle.
  JackHostRig() : JackHostRig(JackServer::kPeriod) {}
  // On a server of `period` frames; `realtime`: with real-time priority.
  explicit JackHostRig(int period, bool realtime = true)
      : server_(std::make_unique<JackServer>(period, realtime)) {
    server_->makeDefault();
    setenv("ONDREL_AUDIO_BACKEND", "jack", 1);
    context_ = g_main_context_new();
    queue_ = std::make_unique<GlibMainQueue>(context_);
  }

  ~JackHostRig() {
    recorder_.reset();
    host_.reset();
    jack_.reset();  // before its server goes
    queue_.reset();
    g_main_context_unref(context_);
    server_.reset();
    unsetenv("ONDREL_AUDIO_BACKEND");
  }
  JackHostRig(const JackHostRig&) = delete;
  JackHostRig& operator=(const JackHostRig&) = delete;

  // Before start: the output plays through this client (the MIDI service's).
  void shareJackClient(std::shared_ptr<JackClient> client) { jack_ = std::move(client); }

  // Makes the host on `bank` and `cfg`, lets `prepare` install callbacks,
  // starts it and connects the recording client once a block has passed.
  template <class Prepare>
  ::testing::AssertionResult start(std::shared_ptr<const Bank> bank, std::shared_ptr<Config> cfg, Prepare prepare) {
    using namespace std::chrono_literals;
    host_ = std::make_unique<AudioHost>(std::move(bank), std::move(cfg), std::make_unique<RtAudioDevice>("Ondrel", jack_),
                                        *queue_);
    prepare(*host_);
    host_->start();
    if (!connectRecorder()) return ::testing::AssertionFailure() << "no recording client on the output";
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult start(std::shared_ptr<const Bank> bank, std::shared_ptr<Config> cfg) {
    return start(std::move(bank), std::move(cfg), [](AudioHost&) {});
  }

  // A new recording client on the program's output ports (after a server
  // restart); false when the ports do not appear or carry nothing.
  bool connectRecorder() {
    using namespace std::chrono_literals;
    recorder_ = std::make_unique<JackAudioRecorder>("recorder");
    return recorder_->waitAndConnect("Ondrel", 5s) && recorder_->waitFrames(1024, 5s);
  }
  void dropRecorder() { recorder_.reset(); }

  // Runs the main queue's work until `done` or the limit.
  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      while (g_main_context_iteration(context_, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Waits until the recording client has heard `frames` more frames.
  bool record(std::int64_t frames) {
    const std::int64_t target = recorder_->frames() + frames;
    return runUntil([&] { return recorder_->frames() >= target; }, std::chrono::seconds(10));
  }

  JackServer& server() { return *server_; }
  MainQueue& queue() { return *queue_; }
  AudioHost& host() { return *host_; }
  JackAudioRecorder& recorder() { return *recorder_; }

 private:
  std::unique_ptr<JackServer> server_;
  std::shared_ptr<JackClient> jack_;
  GMainContext* context_ = nullptr;
  std::unique_ptr<GlibMainQueue> queue_;
  std::unique_ptr<AudioHost> host_;
  std::unique_ptr<JackAudioRecorder> recorder_;
};

}  // namespace ondrel::testing
