#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// An httplib server on a loopback port, run on its own thread for the length of a test.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : _server(std::move(server)) {
    // One request per connection, so that stopping never waits out a client's idle keep-alive.
    _server->set_keep_alive_max_count(1);
  }
  ~LoopbackServer() { stop(); }

  httplib::Server& http() { return *_server; }

  // On a free port the kernel picks; -1 when the server could not bind or did not run within 10 s.
  int start() {
    _port = _server->bind_to_any_port("127.0.0.1");
    if (_port <= 0) return _port;
    _thread = std::thread([this] { _server->listen_after_bind(); });
    // stop() before the server runs would be lost.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!_server->is_running() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!_server->is_running()) {
      stop();
      _port = -1;
    }
    return _port;
  }

  void stop() {
    if (!_thread.joinable()) return;
    _server->stop();
    _thread.join();
  }

  int port() const { return _port; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(_port) + path; }
  std::string tlsUrl(const std::string& path = "/") const {
    return "https://127.0.0.1:" + std::to_string(_port) + path;
  }

 private:
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  int _port = -1;
};

// Holds handlers that must not answer until the test lets them go.
class Gate {
 public:
  void waitOpen() {
    std::unique_lock lock(_m);
    _cv.wait(lock, [this] { return _open; });
  }
  void open() {
    {
      std::lock_guard lock(_m);
      _open = true;
    }
    _cv.notify_all();
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  bool _open = false;
};
