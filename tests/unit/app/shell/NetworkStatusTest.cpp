#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/net/NetworkChange.hpp"
#include "utils/AppConfig.hpp"
#include "utils/NetworkStatusURLHelper.hpp"

namespace {
// A web server on a fixed loopback port that a test can stop and start again.
class ProbeServer {
 public:
  explicit ProbeServer(int port) : _port(port) {}
  ~ProbeServer() { stop(); }
  void start() {
    _server = std::make_unique<httplib::Server>();
    _server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    _thread = std::thread([this] { _server->listen("127.0.0.1", _port); });
    while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (!_server) return;
    _server->stop();
    _thread.join();
    _server.reset();
  }

 private:
  int _port;
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
};

// A port nobody listens on: bound once by the kernel's choice, then closed.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}
}  // namespace

TEST(NetworkStatusURLHelper, FollowsTheNewestProbeAndLogsEveryChange) {
  rt::Loop loop;
  rt::LogCapture log;
  int port = freePort();
  ProbeServer server(port);
  std::string previous = AppConfig::probeUrl;
  AppConfig::probeUrl = "http://127.0.0.1:" + std::to_string(port) + "/";

  NetworkStatusURLHelper network;
  EXPECT_TRUE(network.isConnected()) << "online until the first answer";
  ASSERT_TRUE(loop.runUntil([&] { return log.contains("onStatusChange: false"); }, 10000));
  EXPECT_FALSE(network.isConnected());

  server.start();
  rt::NetworkChangeNotifier::shared()->notify();
  ASSERT_TRUE(loop.runUntil([&] { return network.isConnected(); }, 10000));
  EXPECT_TRUE(log.contains("onStatusChange: true"));

  server.stop();
  rt::NetworkChangeNotifier::shared()->notify();
  ASSERT_TRUE(loop.runUntil([&] { return !network.isConnected(); }, 10000));
  AppConfig::probeUrl = previous;
}
