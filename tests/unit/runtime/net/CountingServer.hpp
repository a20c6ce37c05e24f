#pragma once
// A loopback HTTP endpoint that counts the requests it is sent. While up it answers each with 200;
// while down it takes the connection and closes it unanswered, which a client sees as a server
// that does not answer, yet the attempt is counted. Answers can be held back to keep requests
// under way.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CountingServer {
 public:
  CountingServer() {
    _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(_listen, 64);
    socklen_t len = sizeof addr;
    ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    _thread = std::thread([this] { run(); });
  }
  ~CountingServer() {
    _stopping = true;
    release();
    _thread.join();
    for (auto& t : _handlers) t.join();
    ::close(_listen);
  }
  CountingServer(const CountingServer&) = delete;
  CountingServer& operator=(const CountingServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }
  void setUp(bool up) { _up = up; }
  int requests() const { return _requests; }
  // Requests answered, or dropped while down.
  int finished() const { return _finished; }
  int mostAtOnce() const { return _most; }
  void hold() {
    std::lock_guard lock(_m);
    _held = true;
  }
  void release() {
    {
      std::lock_guard lock(_m);
      _held = false;
    }
    _cv.notify_all();
  }

 private:
  void run() {
    while (!_stopping) {
      pollfd p{_listen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++_requests;
      int now = ++_open;
      for (int most = _most; now > most && !_most.compare_exchange_weak(most, now);) {
      }
      _handlers.emplace_back([this, fd] { answer(fd); });
    }
  }
  void answer(int fd) {
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::unique_lock lock(_m);
      _cv.wait(lock, [this] { return !_held; });
    }
    // Done with before the client can hear so, so that its next request never overlaps this one here.
    --_open;
    ++_finished;
    if (_up) {
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // A client that has gone away is no reason for SIGPIPE.
      [[maybe_unused]] ssize_t n = ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  int _listen = -1;
  int _port = 0;
  std::atomic<bool> _up{true}, _stopping{false};
  std::atomic<int> _requests{0}, _finished{0}, _open{0}, _most{0};
  std::mutex _m;
  std::condition_variable _cv;
  bool _held = false;
  std::thread _thread;
  std::vector<std::thread> _handlers;
};
