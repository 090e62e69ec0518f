/*
 * Splits an update check in two: fetch does the blocking request and the verification on a worker
 * thread, and run posts the answer back to the main queue. underWay_ is raised in run and lowered
 * on delivery, both on the main thread, so it needs no lock. Expected failures travel as
 * UpdateAnswer values.
 */
#include "shell/updates/update_check.h"

#include "common/main_queue.h"
#include "content/updates/http_client.h"

namespace ondrel {

UpdateCheck::UpdateCheck(MainQueue& main, std::shared_ptr<HttpClient> http) : main_(main), http_(std::move(http)) {}

UpdateCheck::~UpdateCheck() {
  // A stalled server must not hold the program's exit for the client's
  // time-outs; the workers are joined after this.
  http_->abort();
}

UpdateAnswer UpdateCheck::fetch(HttpClient& http, const UpdateSource& source) {
  if (!source.feed || !fetchableFeedAddress(*source.feed)) return UpdateAnswer::failed(UpdateFailure::address);
  if (!usableUpdateKey(source.publicKey)) return UpdateAnswer::failed(UpdateFailure::key);  // nothing to fetch for
  HttpRequest request;
  request.url = *source.feed;
  request.maxBody = kMaxUpdateFeedBytes;
  HttpResponse response;
  try {
    response = http.perform(request);
  } catch (const TransportError& e) {
    return UpdateAnswer::failed(UpdateFailure::network, e.what());
  }
  // The status comes before the size, so an oversized error page is reported by its status.
  if (response.status != 200) return UpdateAnswer::failed(UpdateFailure::status, std::to_string(response.status));
  if (response.bodyTooLong) return UpdateAnswer::failed(UpdateFailure::tooLarge);
  try {
    return answerFor(verifyUpdateFeed(response.body, source.publicKey), source.ownBuild);
  } catch (const UpdateFeedError& e) {
    return UpdateAnswer::failed(e.failure);
  }
}

void UpdateCheck::run(const UpdateSource& source, std::function<void(const UpdateAnswer&)> done) {
  std::weak_ptr<void> alive = workers_.token();
  ++underWay_;
  workers_.run([this, source, done = std::move(done), alive] {
    UpdateAnswer answer;
    // A standard exception becomes an answer too, so done is still called and underWay_ comes down
    // again.
    try {
      answer = fetch(*http_, source);
    } catch (const std::exception& e) {  // no memory, no libsodium
      answer = UpdateAnswer::failed(UpdateFailure::network, e.what());
    }
    main_.post([this, done, answer = std::move(answer), alive] {
      // Tested before any member is touched, because the queue may run this after the checker is
      // gone.
      if (alive.expired()) return;
      --underWay_;
      done(answer);
    });
  });
}

}  // namespace ondrel
