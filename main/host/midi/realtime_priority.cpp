/*
 * Moves the calling thread to SCHED_FIFO by trying up to three ways in turn and stopping at the
 * first that works: the wanted priority, the process's RLIMIT_RTPRIO when that is lower, then a
 * request to RealtimeKit over the system bus. The ways come in as functions, so the order of
 * attempts is kept apart from the system calls. When all fail, the result carries both the
 * kernel's reason and RealtimeKit's.
 */
#include "host/midi/realtime_priority.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ondrel {

namespace {

constexpr const char* kRtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";
constexpr int kCallTimeoutMs = 1000;

// Returns the error number itself, since pthread calls do not report through errno;
// raiseToRealtime puts it into words.
int fifo(int priority) {
  sched_param p{};
  p.sched_priority = priority;
  // Not inherited by threads the read thread might start.
  return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &p);
}

int rtprioLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_RTPRIO, &rl) != 0) return 0;
  return rl.rlim_cur == RLIM_INFINITY ? 99 : static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 99));
}

// One property of RealtimeKit as a 64-bit integer.
bool rtkitProperty(GDBusConnection* bus, const char* name, gint64* out, std::string* why) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kRtkitName, kRtkitPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kRtkitName, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    *why = std::string("RealtimeKit: ") + (error ? error->message : "no answer");
    if (error) g_error_free(error);
    return false;
  }
  GVariant* value = nullptr;
  // Unpacking "v" hands out a reference of its own, so value and reply are each released below.
  g_variant_get(reply, "(v)", &value);
  bool ok = true;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
    *out = g_variant_get_int32(value);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
    *out = g_variant_get_int64(value);
  } else {
    ok = false;
    *why = std::string("RealtimeKit: unexpected ") + name;
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return ok;
}

int rtkit(int wanted, std::string* why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    *why = std::string("no system bus for RealtimeKit (") + (error ? error->message : "?") + ")";
    if (error) g_error_free(error);
    return 0;
  }
  int granted = 0;
  gint64 maxPriority = 0;
  gint64 maxRtTimeUs = 0;
  if (rtkitProperty(bus, "MaxRealtimePriority", &maxPriority, why) &&
      rtkitProperty(bus, "RTTimeUSecMax", &maxRtTimeUs, why)) {
    // RealtimeKit only raises a process that limits its real-time CPU time.
    rlimit rl{};
    getrlimit(RLIMIT_RTTIME, &rl);
    const auto cap = static_cast<rlim_t>(std::max<gint64>(maxRtTimeUs, 1));
    // The limit covers the whole process and is only lowered here: an unprivileged process cannot
    // raise a hard limit again, and one already at or below the cap stays.
    if (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > cap) {
      rl.rlim_cur = rl.rlim_max = cap;
      setrlimit(RLIMIT_RTTIME, &rl);
    }
    // With 70 wanted and a maximum of 20 this asks for 20; a maximum below 1 counts as 1.
    const int priority = static_cast<int>(std::clamp<gint64>(wanted, 1, std::max<gint64>(maxPriority, 1)));
    // RealtimeKit needs the kernel's thread id, which gettid gives and pthread_self does not.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kRtkitName, kRtkitPath, kRtkitName, "MakeThreadRealtime",
        g_variant_new("(tu)", static_cast<guint64>(gettid()), static_cast<guint32>(priority)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      granted = priority;
    } else {
      *why = std::string("RealtimeKit refused: ") + (error ? error->message : "no answer");
      if (error) g_error_free(error);
    }
  }
  g_object_unref(bus);
  return granted;
}

}  // namespace

RealtimeWays systemRealtimeWays() { return RealtimeWays{&fifo, &rtprioLimit, &rtkit}; }

RealtimeResult raiseToRealtime(int wanted, const RealtimeWays& ways) {
  RealtimeResult r;
  const int rc = ways.fifo(wanted);
  if (rc == 0) return RealtimeResult{true, wanted, ""};
  // Within the limit the administrator granted (the audio group's).
  const int limit = ways.rtprioLimit();
  // With 70 wanted and a limit of 40 this tries 40; a limit of 70 or more leaves nothing lower to
  // try.
  if (limit > 0 && limit < wanted && ways.fifo(limit) == 0) return RealtimeResult{true, limit, ""};
  // rc is from the first attempt, even when the retry at the limit failed too.
  std::string why = std::string("SCHED_FIFO refused (") + std::strerror(rc) + ", RLIMIT_RTPRIO " + std::to_string(limit) + ")";
  std::string rtkitWhy;
  if (const int granted = ways.rtkit(wanted, &rtkitWhy); granted > 0) return RealtimeResult{true, granted, ""};
  r.why = why + "; " + rtkitWhy;
  return r;
}

}  // namespace ondrel
