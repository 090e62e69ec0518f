/*
 * Runs a private PulseAudio main loop on the calling thread just long enough to learn a server's
 * default sink. The answer comes through a chain of callbacks: the context turns ready, the server
 * info names the sink, and the sink info fills the result. A Query on the caller's stack carries
 * the result between them. The chain ends in finish(), from the last callback, a failure or the
 * timeout, and that makes the loop return.
 */
#include "host/audio/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>

namespace ondrel {

namespace {

struct Query {
  pa_mainloop_api* api = nullptr;
  std::optional<PulseSink> sink;
  bool done = false;

  void finish() {
    done = true;
    api->quit(api, 0);
  }
};

void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  // A lookup by name delivers the sink first and then a closing call with eol set, so the loop
  // ends on the second call. An error gives a negative eol and leaves the sink empty.
  if (eol != 0 || !info) {
    q->finish();
    return;
  }
  PulseSink s;
  s.name = info->name ? info->name : "";
  s.description = info->description ? info->description : "";
  const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
  s.bluetooth = bus && std::strcmp(bus, "bluetooth") == 0;
  s.rate = info->sample_spec.rate;
  s.channels = info->sample_spec.channels;
  q->sink = std::move(s);
}

void onServer(pa_context* c, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (!info || !info->default_sink_name) {
    q->finish();
    return;
  }
  pa_operation* op = pa_context_get_sink_info_by_name(c, info->default_sink_name, onSink, q);
  if (op) {
    // Dropping our reference does not cancel the request; its callback still comes.
    pa_operation_unref(op);
  } else {
    q->finish();
  }
}

void onState(pa_context* c, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
      pa_operation* op = pa_context_get_server_info(c, onServer, q);
      if (op) {
        pa_operation_unref(op);
      } else {
        q->finish();
      }
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      q->finish();
      break;
    default:
      break;
  }
}

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  static_cast<Query*>(userdata)->finish();
}

struct LoopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};

}  // namespace

std::optional<PulseSink> queryPulseDefaultSink(std::chrono::milliseconds timeout) {
  // Declared before the context, so it is destroyed after it: the context works through this
  // loop's api.
  std::unique_ptr<pa_mainloop, LoopDeleter> loop(pa_mainloop_new());
  if (!loop) return std::nullopt;
  Query q;
  q.api = pa_mainloop_get_api(loop.get());

  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ondrel");
  std::unique_ptr<pa_context, ContextDeleter> ctx(pa_context_new_with_proplist(q.api, "Ondrel", props));
  pa_proplist_free(props);
  if (!ctx) return std::nullopt;
  pa_context_set_state_callback(ctx.get(), onState, &q);
  if (pa_context_connect(ctx.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;

  struct timeval deadline {};
  pa_timeval_add(pa_gettimeofday(&deadline), static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  pa_time_event* timer = q.api->time_new(q.api, &deadline, onTimeout, &q);

  int ret = 0;
  // A context that failed inside the connect call has already set done, and there is nothing to
  // wait for.
  if (!q.done) pa_mainloop_run(loop.get(), &ret);
  if (timer) q.api->time_free(timer);
  // The disconnect in the context's deleter is a state change too; without this it would call
  // onState again.
  pa_context_set_state_callback(ctx.get(), nullptr, nullptr);
  return q.sink;
}

}  // namespace ondrel
