#pragma once
// The one-shot listener a browser sign-in returns to (the loopback redirect of
// native apps): 127.0.0.1 on a free port, path /oauthredirect. Any local
// program can reach the port, so a request counts only when it carries the
// attempt's `state`; others are answered (404 for another path, 400 without
// the right state) and the listener keeps waiting. Each request is read up
// to 8 KiB and only its request line is looked at; it is answered once and
// closed. The accepted request's page waits for the sign-in's outcome
// (respond()), so the browser says what really happened: done, cancelled or
// failed with the reason; without an outcome within ANSWER_LIMIT it says the
// program goes on in its own window.
//
// Threads: its own thread accepts and reads; `done` is called on that thread
// at most once, with the accepted request's target or, when the time limit
// passes first, with none. close() (any thread but the listener's) ends it
// without calling `done` (a page still waiting says the sign-in was
// cancelled); respond() may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondrel {

class LoopbackRedirect {
 public:
  static constexpr const char* PATH = "/oauthredirect";
  static constexpr std::size_t MAX_REQUEST = 8 * 1024;
  static constexpr std::chrono::seconds ANSWER_LIMIT{60};

  enum class Outcome { done, cancelled, failed };
  // The page the browser is shown for an outcome; `reason` (for failed) is
  // shown as text.
  static std::string page(Outcome outcome, const std::string& reason);

  using Done = std::function<void(std::optional<std::string> target)>;

  // Binds and starts listening; nothing when no port can be had.
  static std::unique_ptr<LoopbackRedirect> open(std::string state, std::chrono::milliseconds limit, Done done);
  ~LoopbackRedirect();  // close()
  LoopbackRedirect(const LoopbackRedirect&) = delete;
  LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

  int port() const { return port_; }
  std::string redirectURI() const;
  void close();
  // The outcome for the accepted request's page.
  void respond(Outcome outcome, const std::string& reason = "");

 private:
  LoopbackRedirect(int listener, int port, std::string state, std::chrono::milliseconds limit, Done done);
  void run();
  // The reply to one request line; `accepted` is set when it is the callback.
  std::string answer(const std::string& requestLine, bool& accepted) const;

  int listener_;
  int port_;
  int wake_[2] = {-1, -1};
  std::string state_;
  std::chrono::milliseconds limit_;
  Done done_;
  std::atomic<bool> closed_{false};
  std::mutex answerLock_;
  std::condition_variable answered_;
  std::optional<std::string> page_;  // under answerLock_
  bool stopped_ = false;             // close() was called; under answerLock_
  std::thread thread_;
};

// The ordered name-value items of a URL's query (after the first "?", up to
// a "#"), names and values percent-decoded; an item without "=" has no value.
std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(const std::string& url);

}  // namespace ondrel
