#pragma once
#include <httplib.h>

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

  // Port 0 picks a free one; a given port lets a test bring a stopped server back at its address.
  int start(int port = 0) {
    _port = port == 0 ? _server->bind_to_any_port("127.0.0.1") : (_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (_port <= 0) return _port;
    _thread = std::thread([this] { _server->listen_after_bind(); });
    // stop() before the server runs would be lost.
    while (!_server->is_running()) std::this_thread::yield();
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
