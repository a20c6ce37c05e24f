/*
 * Points the status helper at a loopback port where nothing listens, then starts and stops a
 * server there and checks that the status follows. The server answers on its own thread while the
 * results are taken in through the loop, so each change is awaited with runUntil under a time
 * limit.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/net/NetworkChange.hpp"
#include "tests/unit/app/accounts/AccountServers.hpp"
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
    // listen blocks until the server is stopped, so it needs a thread of its own.
    _thread = std::thread([this] { _server->listen("127.0.0.1", _port); });
    while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    // Lets the destructor run after an explicit stop, or with no start at all.
    if (!_server) return;
    _server->stop();
    // The thread is still inside the server's listen, so it must end before reset destroys the
    // server.
    _thread.join();
    _server.reset();
  }

 private:
  int _port;
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
};

}  // namespace

TEST(NetworkStatusURLHelper, FollowsTheNewestProbeAndLogsEveryChange) {
  rt::Loop loop;
  rt::LogCapture log;
  const std::string probeUrl = accounts_test::closedPortUrl();
  ProbeServer server(std::stoi(probeUrl.substr(probeUrl.rfind(':') + 1)));

  NetworkStatusURLHelper network(probeUrl);
  EXPECT_TRUE(network.isConnected()) << "online until the first answer";
  ASSERT_TRUE(loop.runUntil([&] { return log.contains("onStatusChange: false"); }, 10000));
  EXPECT_FALSE(network.isConnected());

  server.start();
  // Signals a change of network, after which the helper is expected to probe again.
  rt::NetworkChangeNotifier::shared()->notify();
  ASSERT_TRUE(loop.runUntil([&] { return network.isConnected(); }, 10000));
  EXPECT_TRUE(log.contains("onStatusChange: true"));

  server.stop();
  rt::NetworkChangeNotifier::shared()->notify();
  ASSERT_TRUE(loop.runUntil([&] { return !network.isConnected(); }, 10000));
}
