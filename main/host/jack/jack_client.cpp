#include "host/jack/jack_client.h"

#include <cstdio>
#include <thread>

namespace ondrel {

std::string jackClientOf(const std::string& portName) {
  const auto colon = portName.find(':');
  return colon == std::string::npos ? portName : portName.substr(0, colon);
}

void quietJack(const char*) {}

namespace {

void jackErrorLine(const char* msg) { std::fprintf(stderr, "JACK: %s\n", msg); }

}  // namespace

std::shared_ptr<JackClient> JackClient::open(const std::string& name, std::string* error) {
  jack_status_t status{};
  // libjack explains a missing server on stderr itself; callers print their own line.
  jack_set_error_function(quietJack);
  jack_set_info_function(quietJack);
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  jack_set_error_function(jackErrorLine);
  if (!client) {
    if (error) *error = (status & JackServerFailed) ? "no JACK server is running" : "the JACK server refused the client";
    return nullptr;
  }
  return std::shared_ptr<JackClient>(new JackClient(client));
}

JackClient::JackClient(jack_client_t* client) : client_(client) {
  jack_set_process_callback(client_, &JackClient::process, this);
  jack_on_shutdown(
      client_,
      [](void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        self->gone_.store(true, std::memory_order_release);
        self->notice(nullptr);
      },
      this);
  jack_set_port_registration_callback(
      client_,
      [](jack_port_id_t id, int, void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        self->notice(jack_port_by_id(self->client_, id));
      },
      this);
  jack_set_port_rename_callback(
      client_,
      [](jack_port_id_t id, const char*, const char*, void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        self->notice(jack_port_by_id(self->client_, id));
      },
      this);
}

JackClient::~JackClient() {
  std::lock_guard lock(mutex_);
  if (active_ && !serverGone()) jack_deactivate(client_);
  jack_client_close(client_);  // no callback runs after this
}

std::string JackClient::name() const {
  const char* n = jack_get_client_name(client_);
  return n ? n : "";
}

void JackClient::setNoticeHandler(NoticeHandler handler) {
  std::lock_guard lock(noticeMutex_);
  onNotice_ = std::move(handler);
}

void JackClient::notice(jack_port_t* port) {
  std::lock_guard lock(noticeMutex_);
  if (onNotice_) onNotice_(port);
}

bool JackClient::activate() {
  std::lock_guard lock(mutex_);
  if (active_) return true;
  if (serverGone() || jack_activate(client_) != 0) return false;
  active_ = true;
  return true;
}

void JackClient::attach(Slot slot, Part* part) {
  parts_[static_cast<std::size_t>(slot)].store(part, std::memory_order_seq_cst);
}

void JackClient::detach(Slot slot) {
  parts_[static_cast<std::size_t>(slot)].store(nullptr, std::memory_order_seq_cst);
  // A cycle that began before the store may still hold the part.
  while (inCycle_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

double JackClient::sampleRate() const { return static_cast<double>(jack_get_sample_rate(client_)); }

unsigned JackClient::periodFrames() const { return jack_get_buffer_size(client_); }

int JackClient::process(jack_nframes_t frames, void* arg) {
  auto* self = static_cast<JackClient*>(arg);
  // Raised before the parts are read: a detach either sees the cycle or is
  // seen by it.
  self->inCycle_.store(true, std::memory_order_seq_cst);
  Part* midiIn = self->parts_[0].load(std::memory_order_seq_cst);
  Part* audio = self->parts_[1].load(std::memory_order_seq_cst);
  Part* midiOut = self->parts_[2].load(std::memory_order_seq_cst);
  if (midiIn) midiIn->process(frames, audio != nullptr);
  if (audio) audio->process(frames, false);
  if (midiOut) midiOut->process(frames, false);
  self->inCycle_.store(false, std::memory_order_release);
  return 0;
}

}  // namespace ondrel
