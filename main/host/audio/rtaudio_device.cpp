/*
 * Picks a back end that answers, describes its default output and opens a stream there, held as a
 * JackOutput or as an RtAudio instance. Questions about the name, the rate and the back end share
 * one cached look, which the constructor begins on another thread and settle() takes over.
 * openStream() uses that look up, tries the chosen back end before the others and fills the stream
 * members; startStream() and stopStream() then act on whichever of jack_ and rt_ is set. RtAudio's
 * callback reads renderer_ and channels_ without a lock, so both must be set before the stream
 * starts.
 */
#include "host/audio/rtaudio_device.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "host/audio/jack_output.h"
#include "host/audio/pulse_output.h"
#include "host/jack/jack_client.h"

namespace ondrel {

namespace {

constexpr unsigned kDefaultBufferFrames = 512;  // when the caller leaves the size to us
// The least time a buried instance is kept. Only openStream() checks it, so an instance may stay
// longer.
constexpr auto kBuryFor = std::chrono::seconds(5);
// Counted from the moment a look begins, not from its end.
constexpr auto kLookFresh = std::chrono::seconds(2);

RtAudio::Api apiOf(AudioBackend b) {
  switch (b) {
    case AudioBackend::jack: return RtAudio::UNIX_JACK;
    case AudioBackend::pulse: return RtAudio::LINUX_PULSE;
    case AudioBackend::alsa: return RtAudio::LINUX_ALSA;
  }
  return RtAudio::LINUX_ALSA;
}

bool compiledIn(AudioBackend b) {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  return std::find(apis.begin(), apis.end(), apiOf(b)) != apis.end();
}

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Looking for a device that is not there makes libjack and libasound
// complain on standard error; the failure reaches the caller as an error
// anyway. Their message handlers are silenced while we look.
class QuietLibraries {
 public:
  // The handlers belong to the whole process, so each instance saves the ones in place before
  // replacing them, and nested scopes put them back in reverse order.
  QuietLibraries() : jackError_(jack_error_callback), jackInfo_(jack_info_callback), alsa_(snd_lib_error) {
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    snd_lib_error_set_handler(quietAlsa);
  }
  ~QuietLibraries() {
    jack_set_error_function(jackError_);
    jack_set_info_function(jackInfo_);
    snd_lib_error_set_handler(alsa_);
  }
  QuietLibraries(const QuietLibraries&) = delete;
  QuietLibraries& operator=(const QuietLibraries&) = delete;

 private:
  void (*jackError_)(const char*);
  void (*jackInfo_)(const char*);
  snd_lib_error_handler_t alsa_;
};

std::unique_ptr<RtAudio> makeRtAudio(AudioBackend b) {
  auto rt = std::make_unique<RtAudio>(apiOf(b));
  // RtAudio prints warnings of its own, which do not pass through the handlers that QuietLibraries
  // replaces.
  rt->showWarnings(false);
  return rt;
}

// RtAudio's default output: the first device that says it is the default
// output, else the first device, as RtAudio's own choice goes; asking each
// device once (on JACK every question opens a client). Throws RtAudio's
// errors; nothing without devices.
std::optional<std::pair<unsigned, RtAudio::DeviceInfo>> defaultDevice(RtAudio& rt) {
  const unsigned count = rt.getDeviceCount();
  std::optional<std::pair<unsigned, RtAudio::DeviceInfo>> first;
  for (unsigned i = 0; i < count; ++i) {
    RtAudio::DeviceInfo info = rt.getDeviceInfo(i);
    if (info.isDefaultOutput) return std::make_pair(i, std::move(info));
    if (!first) first = std::make_pair(i, std::move(info));
  }
  return first;
}

}  // namespace

const char* backendName(AudioBackend b) noexcept {
  switch (b) {
    case AudioBackend::jack: return "jack";
    case AudioBackend::pulse: return "pulse";
    case AudioBackend::alsa: return "alsa";
  }
  return "alsa";
}

// The name must match exactly: "alsa" gives a list of one, while "ALSA" gives all three.
std::vector<AudioBackend> audioBackendOrder(const char* forced) {
  const std::vector<AudioBackend> all = {AudioBackend::jack, AudioBackend::pulse, AudioBackend::alsa};
  if (forced) {
    for (AudioBackend b : all) {
      if (std::strcmp(forced, backendName(b)) == 0) return {b};
    }
  }
  return all;
}

RtAudioDevice::RtAudioDevice(std::string clientName, std::shared_ptr<JackClient> jack)
    : clientName_(std::move(clientName)),
      sharedJack_(std::move(jack)),
      order_(audioBackendOrder(std::getenv("ONDREL_AUDIO_BACKEND"))) {
  // JACK stays in the list even when RtAudio was built without it, since its stream runs on
  // JackClient. A forced back end that RtAudio lacks leaves the list empty, and choose() then
  // names ALSA.
  std::erase_if(order_, [](AudioBackend b) { return b != AudioBackend::jack && !compiledIn(b); });
  // The task gets copies of the order and the client, so it touches no member while the main
  // thread uses the object.
  ahead_ = std::async(std::launch::async, [order = order_, jack = liveJack()] {
    try {
      return lookAt(order, jack);
    } catch (const std::exception&) {
      // An empty look carries no time, so lookFresh() is false after it is adopted.
      return Look{};  // looked at again when asked
    }
  });
}

// stop() is called here and not left to the base class, because a virtual call from the base
// destructor would no longer reach this class's stopStream().
RtAudioDevice::~RtAudioDevice() {
  settle();
  stop();
}

// A shared client whose server is gone counts as no client, so the callers open one of their own.
std::shared_ptr<JackClient> RtAudioDevice::liveJack() const {
  return sharedJack_ && !sharedJack_->serverGone() ? sharedJack_ : nullptr;
}

std::optional<RtAudioDevice::Output> RtAudioDevice::probe(AudioBackend b, const std::shared_ptr<JackClient>& jack) {
  const QuietLibraries quiet;
  if (b == AudioBackend::jack) {
    // Our own look: the program's client when there is one, else a client
    // opened for the look alone.
    std::shared_ptr<JackClient> client = jack;
    if (!client) client = JackClient::open("ondrel-probe", nullptr);
    if (!client) return std::nullopt;
    const auto playback = jackPlayback(client->handle());
    if (!playback) return std::nullopt;
    // The id is only a filler: openJack() connects by port name and does not read it.
    return Output{0, playback->name, static_cast<unsigned>(playback->ports.size()), static_cast<unsigned>(playback->rate)};
  }
  try {
    auto rt = makeRtAudio(b);
    if (const auto device = defaultDevice(*rt)) {
      const RtAudio::DeviceInfo& info = device->second;
      // A device that RtAudio could not query has probed false, and its other fields then mean
      // nothing.
      if (info.probed && info.outputChannels > 0)
        return Output{device->first, info.name, info.outputChannels, info.preferredSampleRate};
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

RtAudioDevice::Look RtAudioDevice::lookAt(const std::vector<AudioBackend>& order, const std::shared_ptr<JackClient>& jack) {
  Look look;
  // Stamped before the asking, so the time spent waiting for servers counts toward the look's age.
  look.at = std::chrono::steady_clock::now();
  for (AudioBackend b : order) {
    if (b == AudioBackend::pulse) {
      // Only the fact that a sink exists is kept. When JACK fails and PulseAudio answers, chosen
      // is pulse while outputOf stays jack with an empty output, so the failed JACK look is
      // remembered as well.
      if (queryPulseDefaultSink()) {
        look.chosen = b;
        break;
      }
      continue;
    }
    // One look finds the server and its outputs at once.
    look.outputOf = b;
    look.output = probe(b, jack);
    if (look.output) {
      look.chosen = b;
      break;
    }
  }
  return look;
}

void RtAudioDevice::adopt(const Look& look) {
  lookedAt_ = look.at;
  chosen_ = look.chosen;
  outputOf_ = look.outputOf;
  output_ = look.output;
}

// get() leaves the future invalid, so later calls return at once. With a stream already open the
// look is dropped, as adopting it would overwrite the choice that the open made.
void RtAudioDevice::settle() {
  if (!ahead_.valid()) return;
  const Look look = ahead_.get();
  if (!streamOpen()) adopt(look);
}

bool RtAudioDevice::lookFresh() const {
  // A look begun 1.5 seconds ago is reused; one begun 2 seconds ago is not.
  return !streamOpen() && lookedAt_ && std::chrono::steady_clock::now() - *lookedAt_ < kLookFresh;
}

// chosen_ stays as it is: without a time the look is not fresh, so choose() replaces it when next
// asked with no stream open.
void RtAudioDevice::forgetLook() {
  lookedAt_.reset();
  outputOf_.reset();
  output_.reset();
}

std::optional<RtAudioDevice::Output> RtAudioDevice::defaultOutput(AudioBackend b) {
  settle();
  // An empty output_ is an answer too: this back end was just asked and had none.
  if (lookFresh() && outputOf_ == b) return output_;
  const std::optional<Output> found = probe(b, liveJack());
  if (!streamOpen()) {
    // An earlier time is kept, so asking about one output does not make an older choice of back
    // end count as fresh.
    if (!lookedAt_) lookedAt_ = std::chrono::steady_clock::now();
    outputOf_ = b;
    output_ = found;
  }
  return found;
}

AudioBackend RtAudioDevice::choose() {
  if (streamOpen()) return streamBackend_;
  settle();
  if (!lookFresh()) adopt(lookAt(order_, liveJack()));
  // Nothing answers: name the first, whose open will say why it fails.
  return chosen_.value_or(order_.empty() ? AudioBackend::alsa : order_.front());
}

AudioBackend RtAudioDevice::backend() { return streamOpen() ? streamBackend_ : choose(); }

// On PulseAudio the server is asked at each call, so a new default sink gives a new string. When
// no sink is found the result is "pulse:" alone, which differs from the id of a named sink.
std::string RtAudioDevice::defaultOutputId() {
  const AudioBackend b = streamOpen() ? streamBackend_ : chosen_.value_or(choose());
  if (b == AudioBackend::pulse) {
    const auto sink = queryPulseDefaultSink();
    return std::string("pulse:") + (sink ? sink->name : "");
  }
  // The JACK server's outputs and ALSA's default device do not move under
  // an open stream; losing them stops the stream, which is noticed anyway.
  return backendName(b);
}

OutputInfo RtAudioDevice::defaultOutputInfo() {
  const AudioBackend b = choose();
  OutputInfo out;
  if (b == AudioBackend::pulse) {
    // RtAudio only knows "the default sink"; the server knows more.
    if (const auto sink = queryPulseDefaultSink()) {
      out.name = sink->description.empty() ? sink->name : sink->description;
      out.bluetooth = sink->bluetooth;
    } else {
      out.name = "PulseAudio";
    }
    return out;
  }
  // The name kept at the open is used while the stream lives, which saves probing a device that is
  // in use.
  if (streamOpen() && !streamDevice_.empty()) {
    out.name = streamDevice_;
  } else if (const auto info = defaultOutput(b)) {
    out.name = info->name.empty() ? "?" : info->name;
  } else {
    out.name = b == AudioBackend::jack ? "JACK" : RtAudio::getApiDisplayName(apiOf(b));
  }
  return out;
}

// 0 stands for a rate that could not be found out.
double RtAudioDevice::defaultOutputRate() {
  const AudioBackend b = choose();
  if (b == AudioBackend::pulse) {
    const auto sink = queryPulseDefaultSink();
    return sink ? static_cast<double>(sink->rate) : 0.0;
  }
  const auto info = defaultOutput(b);
  return info ? static_cast<double>(info->preferredRate) : 0.0;
}

bool RtAudioDevice::isRunning() {
  if (jack_) return jack_->running();
  return rt_ && rt_->isStreamRunning();
}

unsigned RtAudioDevice::bufferFrames() {
  // JACK's period may change while the stream runs.
  if (jack_) return jack_->periodFrames();
  // This is the size RtAudio settled on at the open, which may differ from the one asked for.
  return rt_ ? bufferFrames_ : 0;
}

std::optional<AudioDevice::ServerTiming> RtAudioDevice::serverTiming() {
  // Only a JACK stream has server timing; AudioHost takes the empty answer of the others as a
  // period of 0.
  if (!jack_) return std::nullopt;
  return ServerTiming{jack_->periodFrames(), jack_->latencyFrames()};
}

// The counts of closed JACK streams are added so that the total does not fall at a reopen: 3 from
// closed streams, 2 from the open one and 1 underflow give 6.
std::int64_t RtAudioDevice::xruns() {
  return closedXruns_ + (jack_ ? jack_->xruns() : 0) + underflows_.load(std::memory_order_relaxed);
}

int RtAudioDevice::callback(void* out, void*, unsigned frames, double, unsigned status, void* self) {
  auto* dev = static_cast<RtAudioDevice*>(self);
  // Relaxed order is enough for a bare count, since no other data is published through it.
  if (status & RTAUDIO_OUTPUT_UNDERFLOW) dev->underflows_.fetch_add(1, std::memory_order_relaxed);
  auto* base = static_cast<float*>(out);
  // Non-interleaved: channel c starts c blocks into the buffer.
  float* channels[2] = {base, base + frames};
  // With 512 stereo frames the left channel is samples 0 to 511 and the right 512 to 1023. On a
  // mono stream the second pointer lies just past the block, so the renderer must go by the
  // channel count.
  dev->renderer_->renderAudio(static_cast<int>(frames), channels, dev->channels_);
  return 0;
}

void RtAudioDevice::openStream(double sampleRate, unsigned bufferFrames, AudioRenderer& renderer) {
  // Instances buried long ago are surely released by their back end now.
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(buried_, [&](const Buried& b) { return now - b.at > kBuryFor; });

  // Written as a negation so that NaN is refused too: a comparison with NaN is false. The upper
  // bound also catches infinity.
  if (!(sampleRate > 0) || sampleRate > 1e6) throw AudioDeviceError("invalid sample rate");
  renderer_ = &renderer;
  // The chosen back end first, then the others in their order.
  const AudioBackend first = choose();
  // What the look before this open found about `first`, reused once.
  const bool looked = lookFresh();
  // False when no back end answered and choose() merely named the first in the order.
  const bool firstAnswered = looked && chosen_ == first;
  std::optional<Output> known;
  if (looked && outputOf_ == first) known = output_;
  // Forgotten before the tries, so that a throw at the end leaves no old look behind.
  forgetLook();
  // With the order jack, pulse, alsa and pulse chosen, the tries are pulse, jack, alsa.
  std::vector<AudioBackend> tries = {first};
  for (AudioBackend b : order_) {
    if (b != first) tries.push_back(b);
  }

  // Why each back end failed, for the one error that reports them all.
  std::string why;
  auto failed = [&why](AudioBackend b, const std::string& reason) {
    if (!why.empty()) why += "; ";
    why += RtAudio::getApiDisplayName(apiOf(b)) + ": " + reason;
  };
  if (tries.empty()) why = "no audio back end";
  for (AudioBackend b : tries) {
    const bool reuse = b == first && firstAnswered;
    if (b == AudioBackend::jack) {
      try {
        openJack(sampleRate, renderer);
        return;
      } catch (const AudioDeviceError& e) {
        // A refusal by JACK, such as a different server rate, is noted and the next back end gets
        // its turn.
        failed(b, e.what());
        continue;
      }
    }
    const QuietLibraries quiet;
    try {
      auto rt = makeRtAudio(b);
      Output out;
      // For ALSA this saves asking the devices a second time. For PulseAudio known is empty, since
      // lookAt() keeps no output for it, and RtAudio is asked below.
      if (reuse && known) {
        out = *known;
      } else {
        const auto device = defaultDevice(*rt);
        if (!device) {
          failed(b, "no output device");
          continue;
        }
        out.id = device->first;
        out.name = device->second.name;
        out.channels = device->second.outputChannels;
      }
      RtAudio::StreamParameters params;
      params.deviceId = out.id;
      // A channel count of 0 is taken as unknown and tried as stereo. A card with 8 channels gets
      // 2, a mono one gets 1.
      const unsigned available = out.channels > 0 ? out.channels : 2;
      params.nChannels = std::min(2u, available);
      params.firstChannel = 0;
      RtAudio::StreamOptions options;
      // The callback relies on the non-interleaved layout to find its second channel.
      options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
      options.streamName = clientName_;
      unsigned frames = bufferFrames > 0 ? bufferFrames : kDefaultBufferFrames;
      // frames goes in as a wish and comes back as the size the back end granted, which is what
      // bufferFrames_ keeps.
      rt->openStream(&params, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned>(sampleRate), &frames,
                     &RtAudioDevice::callback, this, &options);
      // The members are set only after the open succeeded; a failed try destroys its local
      // instance and leaves them for the next one.
      rt_ = std::move(rt);
      streamBackend_ = b;
      chosen_ = b;
      streamDevice_ = out.name;
      bufferFrames_ = frames;
      channels_ = static_cast<int>(params.nChannels);
      started_ = false;
      return;
    } catch (const std::exception& e) {
      failed(b, e.what());
    }
  }
  throw AudioDeviceError(why);
}

void RtAudioDevice::openJack(double sampleRate, AudioRenderer& renderer) {
  const QuietLibraries quiet;
  std::shared_ptr<JackClient> client = liveJack();
  std::string error;
  if (!client) client = JackClient::open(clientName_, &error);
  if (!client) throw AudioDeviceError(error);
  const auto playback = jackPlayback(client->handle());
  if (!playback) throw AudioDeviceError("no output device");
  // The server fixes the rate for its clients and nothing here resamples, so a server at 44100 Hz
  // turns down a stream at 48000 Hz and openStream() goes on to the next back end.
  if (playback->rate != sampleRate) {
    throw AudioDeviceError("the server runs at " + std::to_string(static_cast<long>(playback->rate)) + " Hz, not " +
                           std::to_string(static_cast<long>(sampleRate)) + " Hz");
  }
  // At most two ports are used, and a server with a single playback port gives a mono stream. A
  // throw from the constructor leaves the stream members below untouched.
  jack_ = std::make_unique<JackOutput>(std::move(client), static_cast<int>(std::min<std::size_t>(2, playback->ports.size())),
                                       renderer);
  jackPlayback_ = playback->ports;
  streamBackend_ = AudioBackend::jack;
  chosen_ = AudioBackend::jack;
  streamDevice_ = playback->name;
  bufferFrames_ = jack_->periodFrames();
  channels_ = jack_->channels();
  started_ = false;
}

void RtAudioDevice::startStream() {
  if (jack_) {
    jack_->start(jackPlayback_);
    // Set only after a successful start, because stopStream() reads a started stream that no
    // longer runs as one that stopped by itself.
    started_ = true;
    return;
  }
  if (!rt_) throw AudioDeviceError("no audio stream is open");
  try {
    rt_->startStream();
    started_ = true;
  } catch (const std::exception& e) {
    throw AudioDeviceError(e.what());
  }
}

void RtAudioDevice::stopStream() noexcept {
  if (jack_) {
    forgetLook();
    // Must come before the reset. The output counts from its own open, so a shared client that
    // went from 10 to 14 xruns adds 4 here.
    closedXruns_ += jack_->xruns();
    jack_.reset();  // a client of its own closes with it
    jackPlayback_.clear();
    streamDevice_.clear();
    started_ = false;
    bufferFrames_ = 0;
    channels_ = 0;
    return;
  }
  if (!rt_) return;
  forgetLook();
  // Taken out of the member first, so the device already counts as closed whichever way the
  // instance goes.
  std::unique_ptr<RtAudio> rt = std::move(rt_);
  streamDevice_.clear();
  if (started_ && !rt->isStreamRunning()) {
    // Stopped behind our back: the back end may close the stream on a thread
    // of its own that may still be using the instance.
    bury(std::move(rt));
  } else {
    try {
      // Stopped before it is closed; a stream that was opened but not started skips the first
      // step.
      if (rt->isStreamRunning()) rt->stopStream();
      if (rt->isStreamOpen()) rt->closeStream();
    } catch (const std::exception&) {
      // Going away regardless.
    }
  }
  started_ = false;
  bufferFrames_ = 0;
  channels_ = 0;
}

// The time recorded here is what openStream() measures kBuryFor against.
void RtAudioDevice::bury(std::unique_ptr<RtAudio> rt) {
  buried_.push_back(Buried{std::chrono::steady_clock::now(), std::move(rt)});
}

}  // namespace ondrel
