/*
 * Address messages from the kernel's netlink socket are read on a background thread, reduced to
 * one callback per burst and carried over to the loop, where listeners get their event. The
 * callback is notify(), which only sets an atomic flag and posts a task; the dispatch itself
 * happens on the loop. That task finds the notifier through _self, so _self has to be filled
 * before the watcher starts.
 */
#include "runtime/net/NetworkChange.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "runtime/core/Loop.hpp"

namespace rt {

NetlinkWatcher::NetlinkWatcher(std::function<void()> onChange) : _onChange(std::move(onChange)) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  // poll() in run() waits without a time-out, so the destructor needs this descriptor to wake the
  // thread and end it.
  _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (_wake < 0) {
    close(fd);
    return;
  }
  // Set only when every step has worked, and before the thread starts, because run() reads it.
  _socket = fd;
  _thread = std::thread([this] { run(); });
}

NetlinkWatcher::~NetlinkWatcher() {
  if (_thread.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(_wake, &one, sizeof one);
    _thread.join();
  }
  // Closed only after the join, since run() uses both descriptors until it returns.
  if (_socket >= 0) close(_socket);
  if (_wake >= 0) close(_wake);
}

void NetlinkWatcher::run() {
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{_socket, POLLIN, 0}, {_wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    bool changed = false;
    // Drain the whole burst (a new address often comes with several messages) into one notice.
    for (;;) {
      ssize_t n = recv(_socket, buffer, sizeof buffer, 0);
      if (n < 0) {
        // The kernel dropped messages for us: something changed, we cannot tell what.
        if (errno == ENOBUFS) changed = true;
        // The socket is non-blocking, so an empty queue gives EAGAIN, which ends the drain.
        if (errno == EINTR || errno == ENOBUFS) continue;
        break;
      }
      if (n == 0) break;
      int len = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) changed = true;
      }
    }
    if (changed) _onChange();
  }
}

struct NetworkChangeNotifier::Pending {
  std::atomic<bool> queued{false};
};

NetworkChangeNotifier::NetworkChangeNotifier()
    : _loop(&Loop::current()), _pending(std::make_shared<Pending>()) {}

NetworkChangeNotifier::~NetworkChangeNotifier() {
  // Stop the thread before anything it touches goes away.
  _watcher.reset();
}

void NetworkChangeNotifier::notify() {
  // exchange() returns the old value: the first call of a burst gets false and posts, the next
  // ones get true and return.
  if (_pending->queued.exchange(true)) return;
  _loop->post([self = _self, pending = _pending] {
    // Cleared before the dispatch, so a change that arrives while listeners run queues another
    // notice.
    pending->queued = false;
    if (auto notifier = self.lock()) notifier->dispatch(NETWORK_CHANGE);
  });
}

std::shared_ptr<NetworkChangeNotifier> NetworkChangeNotifier::shared() {
  static std::weak_ptr<NetworkChangeNotifier> cached;
  static Loop* cachedLoop = nullptr;
  auto notifier = cached.lock();
  if (!notifier || cachedLoop != &Loop::current()) {
    notifier.reset(new NetworkChangeNotifier);
    // The watcher thread starts only once the notifier is complete and knows itself.
    notifier->_self = notifier;
    // The raw pointer stays valid because the destructor joins the thread first; a shared one
    // would keep the notifier alive for good.
    notifier->_watcher = std::make_unique<NetlinkWatcher>([raw = notifier.get()] { raw->notify(); });
    cached = notifier;
    cachedLoop = &Loop::current();
  }
  return notifier;
}

}  // namespace rt
