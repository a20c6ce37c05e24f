#pragma once
// Requests written byte for byte, as an attacker would, on plain sockets that may come from any
// loopback address (127.0.0.0/8), so one test can be many clients.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

class RawConnection {
 public:
  RawConnection(int port, const std::string& from = "127.0.0.1") {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    _connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~RawConnection() { ::close(_fd); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return _connected; }

  // False once the server has closed its side.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What the server sent until it closed, `replies` whole replies came, or the limit passed (a guard
  // against a hang, not a measure).
  std::string receive(std::size_t replies, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (wholeReplies(_received) < replies) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      pollfd p{_fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[4096];
      ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      _received.append(buffer, static_cast<std::size_t>(n));
    }
    return _received;
  }

  // Up to n bytes that have arrived, without waiting; ended() once the server's side has closed.
  std::string take(std::size_t n) {
    std::string out(n, '\0');
    ssize_t got = ::recv(_fd, out.data(), n, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) _ended = true;
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
  }
  bool ended() const { return _ended; }

  // True when the server has closed the connection (a guard of some seconds, not a measure).
  bool closedByServer(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    pollfd p{_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return ::recv(_fd, &c, 1, MSG_PEEK) <= 0;
  }

  // Whole replies in a stream: status line, headers, and the body its Content-Length announces.
  static std::size_t wholeReplies(const std::string& stream) { return statuses(stream).size(); }

  // The status of every whole reply in a stream, in order.
  static std::vector<int> statuses(const std::string& stream) {
    std::vector<int> out;
    std::size_t at = 0;
    std::smatch m;
    static const std::regex status("^HTTP/1\\.[01] ([0-9]{3}) ");
    static const std::regex length("\r\n[Cc]ontent-[Ll]ength: *([0-9]+)\r\n");
    while (true) {
      auto headersEnd = stream.find("\r\n\r\n", at);
      if (headersEnd == std::string::npos) return out;
      std::string head = stream.substr(at, headersEnd + 2 - at);
      if (!std::regex_search(head, m, status)) return out;
      int code = std::stoi(m[1]);
      std::size_t body = std::regex_search(head, m, length) ? std::stoul(m[1]) : 0;
      if (stream.size() < headersEnd + 4 + body) return out;
      out.push_back(code);
      at = headersEnd + 4 + body;
    }
  }

 private:
  int _fd = -1;
  bool _connected = false;
  std::string _received;
  bool _ended = false;
};
