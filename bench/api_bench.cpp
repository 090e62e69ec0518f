// The local API of the real program (headless, test mode, over a private
// dummy JACK server): requests per second on GET /api/state from 1, 4 and 16
// client threads; the event stream's frame rate and gaps with 10 clients,
// idle and under request load; and the time from exec to the banner line and
// to the first 200 from GET /api/info. Each reports the machine's load average
// when it ends (`load_1m`): the figures mean little on a busy machine.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/jack_server.h"
#include "support/ondrel_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ondrel::testing::JackServer;
using ondrel::testing::OndrelProcess;
using ondrel::testing::RawConnection;
using ondrel::testing::requestText;
using ondrel::testing::roundTrip;

// One JACK server and one running program on it, shared by the benchmarks below through
// `program()`. `jack` must stay declared before `process`, whose initialiser uses it. On
// destruction the program is stopped first, then the members go in reverse order, so the server
// outlives its client.
struct Program {
  JackServer jack;
  std::unique_ptr<OndrelProcess> process = std::make_unique<OndrelProcess>(jack);
  ~Program() { process->stop(); }
};

double loadAverage() {
  // `getloadavg` returns how many averages it filled in, so anything but 1 is a failure and is
  // reported as -1.
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

Program* program() {
  // The static is initialised once even when 16 benchmark threads arrive together: one starts the
  // program, the others wait. A build without the program leaves it null, which callers must
  // check.
  static std::unique_ptr<Program> p = [] {
    if (ondrel::testing::ondrelProgram().empty()) return std::unique_ptr<Program>();
    return std::make_unique<Program>();
  }();
  return p.get();
}

void BM_StateRequests(benchmark::State& state) {
  Program* p = program();
  if (!p) {
    state.SkipWithError("the ondrel program is not part of this build");
    return;
  }
  const std::uint16_t port = p->process->port();
  const std::string request = requestText("GET", "/api/state", port);
  // Local to each benchmark thread, so it needs no atomic; the library adds up the threads'
  // counters.
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (roundTrip(port, request).status != 200) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["not_200"] = static_cast<double>(failed);
  // Counters add up over the threads; this one is the machine's.
  state.counters["load_1m"] = benchmark::Counter(loadAverage(), benchmark::Counter::kAvgThreads);
}
// Rates are taken over wall time, because a client mostly waits on its socket and CPU time would
// overstate them.
BENCHMARK(BM_StateRequests)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(2.0);

// 10 stream clients for three seconds; arg 1 adds 16 threads of requests.
void BM_StreamFrames(benchmark::State& state) {
  Program* p = program();
  if (!p) {
    state.SkipWithError("the ondrel program is not part of this build");
    return;
  }
  const std::uint16_t port = p->process->port();
  const bool loaded = state.range(0) != 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> gaps;  // ms between frames of one client
    std::vector<double> rates;
    std::vector<std::thread> threads;
    for (int c = 0; c < 10; ++c) {
      threads.emplace_back([&] {
        RawConnection conn(port);
        conn.send(requestText("GET", "/api/stream", port));
        std::vector<double> mine;
        Clock::time_point last{}, first{};
        std::size_t frames = 0;
        std::string pending;
        // The three seconds start after this client has connected and sent its request, so
        // connecting is not counted.
        const auto end = Clock::now() + 3s;
        while (Clock::now() < end) {
          pending += conn.readSome(1, 100ms);
          std::size_t at;
          // One read may bring several events or only part of one. Each complete event is taken
          // off the front, and an unfinished tail stays in `pending` for the next read.
          while ((at = pending.find("\n\n")) != std::string::npos) {
            const bool frame = pending.starts_with("data: ");
            pending.erase(0, at + 2);
            // Blocks that do not begin with `data: ` are dropped and affect neither rate nor gaps.
            if (!frame) continue;
            const auto now = Clock::now();
            // The first frame has no predecessor, so n frames give n - 1 gaps.
            if (frames++ == 0) first = now;
            else mine.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
          }
        }
        // Taken once per client, after its measuring ends, so clients do not hold each other up
        // while timing.
        std::lock_guard g(lock);
        gaps.insert(gaps.end(), mine.begin(), mine.end());
        // Counts intervals, not frames: 91 frames spanning 3 s give 30 per second. A single frame
        // has no span to divide by.
        if (frames > 1) rates.push_back((frames - 1) / std::chrono::duration<double>(last - first).count());
      });
    }
    std::atomic<std::int64_t> requests{0};
    if (loaded) {
      for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
          const std::string request = requestText("GET", "/api/state", port);
          const auto end = Clock::now() + 3s;
          while (Clock::now() < end) {
            roundTrip(port, request);
            ++requests;
          }
        });
      }
    }
    // The threads hold references to this iteration's locals, and the code below reads the vectors
    // without the lock, so all must be joined first.
    for (auto& t : threads) t.join();
    std::sort(gaps.begin(), gaps.end());
    // Needs `gaps` sorted. With 250 gaps, q = 0.99 gives 247.5, cut to index 247; the `min` keeps
    // q = 1 inside the vector.
    const auto at = [&](double q) { return gaps.empty() ? 0.0 : gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * gaps.size()))]; };
    double rate = 0;
    for (double r : rates) rate += r;
    // Averages only clients that got at least two frames; `clients_with_frames` shows how many of
    // the ten that was.
    state.counters["frames_per_s"] = rates.empty() ? 0 : rate / rates.size();
    state.counters["frames_per_s_min"] = rates.empty() ? 0 : *std::min_element(rates.begin(), rates.end());
    state.counters["clients_with_frames"] = static_cast<double>(rates.size());
    state.counters["gap_p50_ms"] = at(0.5);
    state.counters["gap_p99_ms"] = at(0.99);
    state.counters["gap_max_ms"] = gaps.empty() ? 0 : gaps.back();
    state.counters["load_req_per_s"] = requests.load() / 3.0;
    state.counters["load_1m"] = loadAverage();
  }
}
BENCHMARK(BM_StreamFrames)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// From exec to the banner line, and to the first 200 of GET /api/info.
void BM_StartUp(benchmark::State& state) {
  Program* p = program();
  if (!p) {
    state.SkipWithError("the ondrel program is not part of this build");
    return;
  }
  std::vector<double> banner, ready;
  int not200 = 0;
  for (auto _ : state) {
    OndrelProcess::Launch launch;
    launch.waitForApi = false;
    // A fresh instance for each iteration, on the shared JACK server and beside the shared
    // program.
    OndrelProcess started(p->jack, launch);
    if (!started.waitForOutput("Ondrel API on http://127.0.0.1:")) {
      state.SkipWithError("no banner");
      return;
    }
    banner.push_back(std::chrono::duration<double, std::milli>(started.seenAt() - started.spawnedAt()).count());
    const std::string out = started.output();
    // 31 is the length of the searched text, so `at` lands on the port's first digit; `stoi` then
    // stops at the first non-digit.
    const auto at = out.find("Ondrel API on http://127.0.0.1:") + 31;
    const auto port = static_cast<std::uint16_t>(std::stoi(out.substr(at)));
    // The first 200; where the route is missing, the first reply of any kind.
    Clock::time_point firstReply{};
    const auto giveUp = Clock::now() + 5s;
    while (Clock::now() < giveUp) {
      int status = 0;
      try {
        // A throw leaves `status` at 0, which means no reply yet, and the loop tries again.
        status = roundTrip(port, requestText("GET", "/api/info", port), 1s).status;
      } catch (const std::exception&) {
      }
      if (status != 0 && firstReply == Clock::time_point{}) firstReply = Clock::now();
      if (status == 200) {
        firstReply = Clock::now();
        break;
      }
      if (status != 0) ++not200;
      // The pause between tries also limits how finely the first reply can be timed.
      std::this_thread::sleep_for(200us);
    }
    ready.push_back(std::chrono::duration<double, std::milli>(firstReply - started.spawnedAt()).count());
    started.stop();
  }
  std::sort(banner.begin(), banner.end());
  std::sort(ready.begin(), ready.end());
  // Seven launches give index 3, the middle of the sorted values.
  state.counters["banner_ms_median"] = banner[banner.size() / 2];
  state.counters["info_200_ms_median"] = ready[ready.size() / 2];
  state.counters["info_200_ms_max"] = ready.back();
  state.counters["replies_not_200"] = not200;
  state.counters["load_1m"] = loadAverage();
}
BENCHMARK(BM_StartUp)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
