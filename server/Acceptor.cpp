/*
 * A single thread runs an epoll loop over the listening socket and the connections whose header
 * block is not yet judged. Each admitted socket waits in _pending, is peeked at again whenever
 * bytes arrive, and leaves either through the handoff or through finish, some after a refusal and
 * a drain. Every place taken by admit is given back by release: here for a connection that ends
 * here, through ended() for one handed over. Only these counts are shared with other threads.
 */
#include "server/Acceptor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "server/AddressGroup.hpp"
#include "server/Framing.hpp"
#include "server/Replies.hpp"

namespace accounts {
namespace {

// A refused connection's bytes are read and dropped for a while after the reply, so that closing
// with unread input does not reset the connection before the client has read why.
constexpr auto DRAIN_FOR = std::chrono::seconds(2);
// Ends the drain early for a client that keeps sending.
constexpr std::size_t DRAIN_AT_MOST = 256 * 1024;

}  // namespace

Acceptor::Acceptor(Settings settings, Handoff handoff, Refused refused)
    : _settings(settings), _handoff(std::move(handoff)), _refused(std::move(refused)) {}

// A std::thread destroyed while still joinable would terminate the process.
Acceptor::~Acceptor() { stop(); }

std::string Acceptor::peerText(const sockaddr* peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer->sa_family == AF_INET) inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text, sizeof text);
  if (peer->sa_family == AF_INET6) inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, text, sizeof text);
  return text;
}

int Acceptor::start(const sockaddr_storage& address, unsigned backlog) {
  socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  _listen = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  if (_listen < 0 || ::setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(_listen, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(_listen, static_cast<int>(backlog)) != 0) {
    // Taken before close(), which may overwrite errno.
    std::string why = std::strerror(errno);
    if (_listen >= 0) ::close(_listen);
    _listen = -1;
    throw std::runtime_error(why);
  }
  // Read back because with port 0 the kernel picks the port.
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(_listen, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  int port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  _epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event listenEvent{};
  listenEvent.events = EPOLLIN;
  listenEvent.data.fd = _listen;
  ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _listen, &listenEvent);
  // Started last, since the loop uses both descriptors without a lock.
  _thread = std::thread([this] { loop(); });
  return port;
}

// The join comes first: _pending has no lock and may be touched here only once the loop has ended.
// Connections already handed over are left alone. A second call finds nothing to do.
void Acceptor::stop() {
  _stopping = true;
  if (_thread.joinable()) _thread.join();
  for (auto& [fd, p] : _pending) {
    ::close(fd);
    release(p.group);
  }
  _pending.clear();
  if (_epoll >= 0) ::close(_epoll);
  if (_listen >= 0) ::close(_listen);
  _epoll = _listen = -1;
}

void Acceptor::ended(const std::string& group) { release(group); }

// Tests and counts under one lock. With perGroup 32, a group's 33rd open connection is turned
// away.
bool Acceptor::admit(const std::string& group) {
  std::lock_guard lock(_countsMutex);
  if (_total >= _settings.maxConnections) return false;
  if (_settings.perGroup && _perGroup[group] >= _settings.perGroup) return false;
  ++_total;
  ++_perGroup[group];
  return true;
}

// Must run once per admit: _total is unsigned and would wrap below zero. Groups that reach zero
// are erased, so the map does not grow with every address seen.
void Acceptor::release(const std::string& group) {
  std::lock_guard lock(_countsMutex);
  --_total;
  auto it = _perGroup.find(group);
  if (it != _perGroup.end() && --it->second == 0) _perGroup.erase(it);
}

void Acceptor::loop() {
  std::vector<epoll_event> events(64);
  while (!_stopping) {
    // The 100 ms limit lets the loop notice _stopping and expired deadlines when no socket stirs.
    int n = ::epoll_wait(_epoll, events.data(), static_cast<int>(events.size()), 100);
    for (int i = 0; i < n; ++i) {
      int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == _listen) {
        acceptAll();
      } else if (_pending.count(fd)) {
        serve(fd);
      }
    }
    sweep();
  }
}

void Acceptor::acceptAll() {
  for (;;) {
    Pending p;
    p.length = sizeof p.peer;
    int fd = ::accept4(_listen, reinterpret_cast<sockaddr*>(&p.peer), &p.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or out of descriptors: the backlog keeps them until the next turn
    p.text = peerText(reinterpret_cast<sockaddr*>(&p.peer));
    p.group = addressGroup(p.text, _settings.ipv6PrefixBits);
    // Over a limit the socket is closed without a reply, and nothing was counted that needs a
    // release.
    if (!admit(p.group)) {
      ::close(fd);
      continue;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    p.accepted = p.lastData = Clock::now();
    epoll_event event{};
    // Edge-triggered: peeked bytes stay in the socket, and each new arrival brings a new event.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = fd;
    _pending.emplace(fd, std::move(p));
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event);
  }
}

void Acceptor::serve(int fd) {
  Pending& p = _pending.at(fd);
  if (p.draining) return drain(fd, p);
  // One byte more than the limit, so that longer input does not look like a block that just fits.
  std::string bytes(_settings.maxHeaderBytes + 1, '\0');
  ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_PEEK);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) return finish(fd);
  auto size = static_cast<std::size_t>(n);
  // A peek returns the old bytes again, so only growth counts as activity: 100 bytes seen twice
  // leave lastData alone, 140 move it.
  if (size > p.seen) {
    p.seen = size;
    p.lastData = Clock::now();
  }
  bytes.resize(size);
  Framing verdict = judgeHeaderBlock(bytes, _settings.maxHeaderBytes, _settings.maxHeaders);
  if (verdict.state == Framing::State::Incomplete) return;
  if (verdict.state == Framing::State::Refused) return refuse(fd, p, verdict.status, verdict.outcome);
  ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
  // Taken out of the map before the handoff, so that sweep can't close a descriptor the library
  // now owns. On failure only the count is returned, as the library has closed the socket.
  Pending handed = std::move(p);
  _pending.erase(fd);
  if (!_handoff(fd, handed.peer, handed.length, handed.group, handed.accepted)) release(handed.group);
}

void Acceptor::refuse(int fd, Pending& p, int status, const std::string& outcome) {
  std::string text = shortText(status);
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
                      "\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n" + text;
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  _refused(status, outcome, p.text, p.accepted);
  p.draining = true;
  p.drainUntil = Clock::now() + DRAIN_FOR;
  // Must come last: drain may finish the connection, which destroys p.
  drain(fd, p);
}

// Reads until EAGAIN, because an edge-triggered socket raises no new event for bytes left behind.
// The total runs across calls: sixteen full reads make exactly 256 KiB and pass, the seventeenth
// ends it.
void Acceptor::drain(int fd, Pending& p) {
  char sink[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    p.drained += n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n <= 0 || p.drained > DRAIN_AT_MOST) return finish(fd);
  }
}

void Acceptor::finish(int fd) {
  ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  // The group string lives in the map entry, so the release precedes the erase.
  release(_pending.at(fd).group);
  _pending.erase(fd);
}

// Ends connections whose header block is late or that fell silent, and refused ones drained long enough.
void Acceptor::sweep() {
  auto now = Clock::now();
  std::vector<int> done;
  for (const auto& [fd, p] : _pending) {
    // By the default settings a silent client goes after 5 s, and one sending a byte every 4 s
    // after 10 s.
    bool over = p.draining ? now > p.drainUntil : now - p.accepted > _settings.deadline || now - p.lastData > _settings.idle;
    if (over) done.push_back(fd);
  }
  // Done after the scan, since finish erases from the map being walked.
  for (int fd : done) finish(fd);
}

}  // namespace accounts
