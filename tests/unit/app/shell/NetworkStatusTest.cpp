#include <gtest/gtest.h>

#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/net/NetworkChange.hpp"
#include "tests/unit/runtime/net/CountingServer.hpp"
#include "app/utils/NetworkStatusURLHelper.hpp"

TEST(NetworkStatusURLHelper, FollowsTheProbeAndLogsEveryChange) {
  rt::Loop loop;
  rt::LogCapture log;
  CountingServer server;
  server.setUp(false);

  NetworkStatusURLHelper network(server.url());
  EXPECT_TRUE(network.isConnected()) << "online until the first answer";
  ASSERT_TRUE(loop.runUntil([&] { return log.contains("onStatusChange: false"); }, 10000));
  EXPECT_FALSE(network.isConnected());

  // A network change brings a probe as soon as the spacing allows.
  server.setUp(true);
  rt::NetworkChangeNotifier::shared()->notify();
  loop.advance(NetworkStatusURLHelper::MIN_SPACING_MS);
  ASSERT_TRUE(loop.runUntil([&] { return network.isConnected(); }, 10000));
  EXPECT_TRUE(log.contains("onStatusChange: true"));

  // The steady pace finds the server gone without a notice.
  server.setUp(false);
  loop.advance(NetworkStatusURLHelper::POLL_MS);
  ASSERT_TRUE(loop.runUntil([&] { return !network.isConnected(); }, 10000));
}
