/*
 * Records JACK input ports into memory allocated up front and answers questions about the
 * recording from other threads. The constructor sizes the sample buffers and the cycle log before
 * it activates the client, so the process callback just fills them. Each callback logs the cycle's
 * server time and start index, copies the samples and then publishes the new length through
 * written_. Readers load the atomic counters first and stay below them. The time and cycle queries
 * walk the cycle log to map between server frame times and recording indices.
 */
#include "support/jack_audio_recorder.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace ondrel::testing {

JackAudioRecorder::JackAudioRecorder(const std::string& clientName, int channels, double seconds) {
  jack_status_t status{};
  client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!client_) throw std::runtime_error("cannot open the JACK recorder client");
  capacity_ = static_cast<std::size_t>(seconds * jack_get_sample_rate(client_));
  for (int c = 0; c < channels; ++c) {
    const std::string name = "in_" + std::to_string(c + 1);
    jack_port_t* p = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!p) throw std::runtime_error("cannot register " + name);
    ports_.push_back(p);
    data_.emplace_back(capacity_, 0.0f);
  }
  // Room for one log entry per 16 recorded frames, plus 16 spare: 30 s at 48000 Hz is 1440000
  // frames and 90016 entries. The callback stops logging when the log is full.
  cycles_.resize(capacity_ / 16 + 16);
  jack_set_process_callback(client_, &JackAudioRecorder::process, this);
  jack_on_shutdown(client_, &JackAudioRecorder::shutdown, this);
  jack_set_xrun_callback(client_, &JackAudioRecorder::xrun, this);
  if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate the JACK recorder client");
}

JackAudioRecorder::~JackAudioRecorder() {
  if (!client_) return;
  if (!gone_) jack_deactivate(client_);
  jack_client_close(client_);
}

int JackAudioRecorder::xrun(void* self) {
  static_cast<JackAudioRecorder*>(self)->xruns_.fetch_add(1);
  return 0;
}

int JackAudioRecorder::process(jack_nframes_t frames, void* self) {
  auto* r = static_cast<JackAudioRecorder*>(self);
  const auto w = static_cast<std::size_t>(r->written_.load(std::memory_order_relaxed));
  const jack_nframes_t cycleStart = jack_last_frame_time(r->client_);
  if (w == 0) r->firstFrame_.store(cycleStart, std::memory_order_release);
  const std::size_t k = r->cycleCount_.load(std::memory_order_relaxed);
  if (k < r->cycles_.size()) {
    r->cycles_[k] = Cycle{cycleStart, static_cast<std::int64_t>(w)};
    r->cycleCount_.store(k + 1, std::memory_order_release);
  }
  // Clips the last copy to the room left: with capacity 1000 and 900 written, a 256-frame cycle
  // stores 100. From then on n is 0 and the recording stays as it is.
  const std::size_t n = std::min<std::size_t>(frames, r->capacity_ - w);
  for (std::size_t c = 0; c < r->ports_.size(); ++c) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(r->ports_[c], frames));
    std::copy(in, in + n, r->data_[c].begin() + static_cast<std::ptrdiff_t>(w));
  }
  // Stored after the copies, with release order, so a thread that sees the new length through
  // frames() also sees the samples below it.
  r->written_.store(static_cast<std::int64_t>(w + n), std::memory_order_release);
  return 0;
}

void JackAudioRecorder::shutdown(void* self) { static_cast<JackAudioRecorder*>(self)->gone_ = true; }

bool JackAudioRecorder::connectFrom(const std::string& source) {
  // jack_get_ports takes a regular expression; the anchor and the colon keep "synth" from matching
  // the ports of "synth2".
  const std::string pattern = "^" + source + ":";
  const char** outs = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  if (!outs) return false;
  std::size_t i = 0;
  for (; outs[i] && i < ports_.size(); ++i) {
    jack_connect(client_, outs[i], jack_port_name(ports_[i]));
  }
  jack_free(outs);
  return i > 0;
}

bool JackAudioRecorder::waitAndConnect(const std::string& source, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!connectFrom(source)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool JackAudioRecorder::waitFrames(std::int64_t count, std::chrono::milliseconds timeout) const {
  // The target is fixed on entry. Once the buffer is full frames() no longer grows, so a wait for
  // more ends at the timeout.
  const std::int64_t target = frames() + count;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (frames() < target) {
    if (std::chrono::steady_clock::now() > until || gone_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<float> JackAudioRecorder::channel(int c, std::int64_t from, std::int64_t to) const {
  const std::int64_t end = std::min(to, frames());
  if (c < 0 || static_cast<std::size_t>(c) >= data_.size() || from >= end) return {};
  const auto& d = data_[static_cast<std::size_t>(c)];
  return std::vector<float>(d.begin() + from, d.begin() + end);
}

// With cycles logged as time 1000 at 0 and time 1512 at 256, t = 1100 gives 100. t = 1300 lies
// past the first cycle's 256 frames and before the second, so it gives 256.
std::int64_t JackAudioRecorder::frameAt(jack_nframes_t t) const {
  const std::size_t n = cycleCount_.load(std::memory_order_acquire);
  for (std::size_t k = 0; k < n; ++k) {
    // Frame times wrap around; differences stay right.
    const auto since = static_cast<std::int32_t>(t - cycles_[k].time);
    if (since < 0) return cycles_[k].at;  // in a gap the server skipped
    // The newest cycle has no successor, so the published length bounds it. Until its samples are
    // published that length is 0.
    const std::int64_t len = (k + 1 < n ? cycles_[k + 1].at : frames()) - cycles_[k].at;
    if (since < len) return cycles_[k].at + since;
  }
  return -1;
}

std::int64_t JackAudioRecorder::cycleStartOf(std::int64_t index) const {
  const std::size_t n = cycleCount_.load(std::memory_order_acquire);
  std::int64_t start = 0;
  for (std::size_t k = 0; k < n && cycles_[k].at <= index; ++k) start = cycles_[k].at;
  return start;
}

int JackAudioRecorder::cyclesWhereChannelsDiffer(std::int64_t from, std::int64_t to, int a, int b) const {
  const auto left = channel(a, from, to);
  const auto right = channel(b, from, to);
  int differing = 0;
  std::int64_t lastCycle = -1;
  // Recording may go on between the two channel() calls, so the second copy can be longer than the
  // first.
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    if (left[i] == right[i]) continue;
    const std::int64_t cycle = cycleStartOf(from + static_cast<std::int64_t>(i));
    // Indices rise, so samples of one cycle come in a row and comparing with the last cycle counts
    // it once.
    if (cycle != lastCycle) ++differing;
    lastCycle = cycle;
  }
  return differing;
}

jack_nframes_t JackAudioRecorder::now() const { return jack_frame_time(client_); }

double JackAudioRecorder::sampleRate() const { return jack_get_sample_rate(client_); }

}  // namespace ondrel::testing
