#pragma once
// One update check: fetches the feed through an HttpClient on a worker
// thread, verifies it and compares its build with this program's; the answer
// comes back on the main queue. Made, run and destroyed on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/async_task.h"
#include "shell/updates/update_feed.h"

namespace ondrel {

class HttpClient;
class MainQueue;

// What a check needs from the build's information file.
struct UpdateSource {
  std::optional<std::string> feed;  // the feed address, when text
  std::string publicKey;            // Base64 of the Ed25519 key
  std::int64_t ownBuild = 0;
};

class UpdateCheck {
 public:
  // `http` is this checker's own: destruction aborts its transfers.
  UpdateCheck(MainQueue& main, std::shared_ptr<HttpClient> http);
  // Stops transfers under way and waits for their threads; answers not yet
  // delivered are dropped.
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // `done` runs later on the main queue with the answer (never inside run),
  // unless this checker is gone by then. Checks may overlap.
  void run(const UpdateSource& source, std::function<void(const UpdateAnswer&)> done);

  // Checks whose answers have not been delivered yet.
  int underWay() const { return underWay_; }

  // The blocking part, on the calling thread.
  static UpdateAnswer fetch(HttpClient& http, const UpdateSource& source);

 private:
  MainQueue& main_;
  std::shared_ptr<HttpClient> http_;
  int underWay_ = 0;
  WorkerThreads workers_;  // last: joined before the client goes
};

}  // namespace ondrel
