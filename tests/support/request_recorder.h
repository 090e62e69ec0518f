#pragma once
// A tiny HTTP server on 127.0.0.1 (a free port) that records the request
// line of every request it gets and answers each with a fixed reply: a test
// web page reports what happened by requesting addresses here.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ondrel::testing {

class RequestRecorder {
 public:
  RequestRecorder();
  ~RequestRecorder();
  RequestRecorder(const RequestRecorder&) = delete;
  RequestRecorder& operator=(const RequestRecorder&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The body (HTML) served for one path; others get 204.
  void serve(const std::string& path, const std::string& html);
  // Request targets so far, in order ("/loaded?x=1").
  std::vector<std::string> targets() const;
  // Waits until `count` requests start with `prefix`.
  bool waitFor(std::string_view prefix, std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  void run();
  void handle(int fd);

  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> targets_;
  std::map<std::string, std::string> pages_;
  std::thread thread_;
};

}  // namespace ondrel::testing
