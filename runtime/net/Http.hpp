#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rt::http {

// Form fields in the order they are sent.
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Options {
  double connectTimeoutMs = 10000;
  double timeoutMs = 30000;
  // An extra trust anchor (PEM file) for a private deployment; verification itself is never off.
  std::string caFile;
};

enum class Outcome {
  Complete,        // the server answered; status and body hold its reply
  TransportError,  // no connection, host not found, connection broken, time-out
  SecurityError,   // refused before anything was sent: TLS verification failed, scheme not allowed
};

struct Result {
  Outcome outcome = Outcome::TransportError;
  int status = 0;
  std::string body;
  std::string error;

  bool complete() const { return outcome == Outcome::Complete; }
};

using Callback = std::function<void(const Result&)>;

namespace detail {
struct Job;
}

// The handle of a request under way. Destroying it or calling cancel() drops the request: its
// callback never runs afterwards. Owners keep it for as long as they want the reply, on the loop
// thread, and never longer than the loop itself.
class Request {
 public:
  Request() = default;
  explicit Request(std::shared_ptr<detail::Job> job) : _job(std::move(job)) {}
  ~Request() { cancel(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  Request(Request&& o) noexcept = default;
  Request& operator=(Request&& o) noexcept;

  void cancel();
  // True until the callback has run or the request was cancelled.
  bool pending() const;

 private:
  std::shared_ptr<detail::Job> _job;
};

// application/x-www-form-urlencoded: unreserved bytes as they are, everything else as %XX.
std::string encodeForm(const Fields& fields);

// POSTs the fields URL-encoded. The transfer runs on the shared HTTP worker thread; onDone is
// posted to the loop that was current at the call and runs there, exactly once unless cancelled.
[[nodiscard]] Request postForm(const std::string& url, const Fields& fields, const Options& options,
                               Callback onDone);
// A HEAD request (a probe: only the status matters).
[[nodiscard]] Request head(const std::string& url, const Options& options, Callback onDone);

}  // namespace rt::http
