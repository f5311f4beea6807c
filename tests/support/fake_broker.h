#pragma once
// A loopback HTTP server standing in for the broker: it records every request and answers
// each path with a canned reply, one request per connection, then closes.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
  std::string method;
  std::string target;  ///< path and query as sent
  std::string head;    ///< request line and headers, CR LF included
  std::string body;
};

class FakeBroker {
 public:
  /// Listens on a free loopback port and answers from a thread of its own.
  FakeBroker();
  ~FakeBroker();
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

  /// Answers `target` (path with query) with a JSON body and status 200.
  void answer_json(const std::string& target, const std::string& json) { answer(target, 200, "application/json", json); }
  /// Answers `target` with `status`, a content type and a body.
  void answer(const std::string& target, int status, const std::string& type, const std::string& body);

  /// Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void handle(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::vector<RecordedRequest> requests_;
};

