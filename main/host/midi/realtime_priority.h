#pragma once
// Real-time scheduling for a thread that reads input (the ALSA sequencer's
// read thread), so that a busy machine does not hold it back: SCHED_FIFO
// directly, within RLIMIT_RTPRIO (or with the privilege to exceed it), else
// through RealtimeKit on the system bus (org.freedesktop.RealtimeKit1), as
// PipeWire and JACK clients do, else it stays at normal priority and says
// why.
//
// Threads: called on the thread to be raised; RealtimeKit's answer is
// awaited (at most a second).

#include <functional>
#include <string>

namespace ondrel {

struct RealtimeResult {
  bool realtime = false;
  int priority = 0;  // the SCHED_FIFO priority obtained
  std::string why;   // at normal priority: what refused it
};

// The ways to get there, replaceable for tests. `fifo` asks the kernel for
// SCHED_FIFO at a priority (0, or the error number); `rtprioLimit` is
// RLIMIT_RTPRIO; `rtkit` asks RealtimeKit for a priority at most `wanted`
// (the priority granted, or 0 with the reason).
struct RealtimeWays {
  std::function<int(int priority)> fifo;
  std::function<int()> rtprioLimit;
  std::function<int(int wanted, std::string* why)> rtkit;
};
RealtimeWays systemRealtimeWays();

// Raises the calling thread to SCHED_FIFO at `wanted` (or the highest
// priority below it that is allowed).
RealtimeResult raiseToRealtime(int wanted, const RealtimeWays& ways = systemRealtimeWays());

}  // namespace ondrel
