#pragma once
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace accounts {

// Accepts the server's connections itself and reads none of their bytes: it peeks until a connection's
// header block has arrived whole, judges its framing (judgeHeaderBlock), answers a refused one with its
// status and closes it, and hands the others to the HTTP library, which then reads the same bytes.
// Connections are counted here from accept to close, in all and per address group.
class Acceptor {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    std::size_t maxHeaderBytes = 16 * 1024;
    unsigned maxHeaders = 48;
    Clock::duration deadline = std::chrono::seconds(10);  // from accept to the whole header block
    Clock::duration idle = std::chrono::seconds(5);       // silence that ends a connection
    unsigned maxConnections = 1000;
    unsigned perGroup = 32;  // 0: no limit
    int ipv6PrefixBits = 64;
  };
  // A connection whose header block passed, with its address group; false when it could not be taken
  // (the library has closed it then).
  using Handoff = std::function<bool(int fd, const sockaddr_storage& peer, socklen_t length, const std::string& group, Clock::time_point accepted)>;
  using Refused = std::function<void(int status, const std::string& outcome, const std::string& peer, Clock::time_point accepted)>;

  Acceptor(Settings settings, Handoff handoff, Refused refused);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Listens and starts accepting; returns the port. Throws std::runtime_error.
  int start(const sockaddr_storage& address, unsigned backlog);
  void stop();
  // A connection handed over has ended.
  void ended(const std::string& group);

  static std::string peerText(const sockaddr* peer);

 private:
  struct Pending {
    sockaddr_storage peer{};
    socklen_t length = 0;
    std::string text, group;
    Clock::time_point accepted, lastData, drainUntil;
    std::size_t seen = 0, drained = 0;
    bool draining = false;
  };
  void loop();
  void acceptAll();
  void serve(int fd);
  void drain(int fd, Pending& p);
  void refuse(int fd, Pending& p, int status, const std::string& outcome);
  void finish(int fd);
  void sweep();
  bool admit(const std::string& group);
  void release(const std::string& group);

  Settings _settings;
  Handoff _handoff;
  Refused _refused;
  int _listen = -1, _epoll = -1;
  std::map<int, Pending> _pending;  // the loop thread's alone
  std::mutex _countsMutex;
  unsigned _total = 0;
  std::map<std::string, unsigned> _perGroup;
  std::atomic<bool> _stopping{false};
  std::thread _thread;
};

}  // namespace accounts
