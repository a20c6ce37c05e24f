// The app left alone on each screen, the account server and the probe address both a local
// counting server, with network-change notices coming in bursts: the requests it sends a minute.
#include <gtest/gtest.h>

#include "app/Application.hpp"
#include "app/data/ScreenName.hpp"
#include "hosts/headless/HeadlessHost.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/net/NetworkChange.hpp"
#include "tests/unit/runtime/net/CountingServer.hpp"

TEST(RequestRateFlow, EachIdleScreenSendsFewerThanSixRequestsAMinuteUpOrDown) {
  CountingServer server;
  hosts::HeadlessOptions options;
  options.app.accountServerUrl = options.app.probeUrl = server.url();
  hosts::HeadlessHost host(options);
  host.advance(1500);

  constexpr int kMinutes = 6;
  for (ScreenClassRef screen : {ScreenName::START_SCREEN, ScreenName::LOGIN_SCREEN, ScreenName::NEW_ACCOUNT_SCREEN,
                                ScreenName::MENU_SCREEN, ScreenName::VIDEO_MENU_SCREEN}) {
    if (host.currentScreen() != screen->name) Application::instance().screen().showScreen(screen);
    for (bool up : {true, false}) {
      SCOPED_TRACE(host.currentScreen() + (up ? ", server up" : ", server down"));
      server.setUp(up);
      const int before = server.requests();
      int busiestMinute = 0;
      for (int minute = 0; minute < kMinutes; ++minute) {
        const int atStart = server.requests();
        for (int second = 0; second < 60; ++second) {
          // A notice every five seconds: a network that keeps changing its mind.
          if (second % 5 == 0) rt::NetworkChangeNotifier::shared()->notify();
          host.advance(1000);
          // Whatever was sent is answered before the clock moves on.
          host.loop().runUntil([&] { return server.finished() == server.requests(); }, 10000);
          host.loop().runPending();
        }
        busiestMinute = std::max(busiestMinute, server.requests() - atStart);
      }
      const int total = server.requests() - before;
      std::cout << host.currentScreen() << (up ? " up" : " down") << ": " << total << " requests in " << kMinutes
                << " min, at most " << busiestMinute << " in one\n";
      EXPECT_LT(busiestMinute, 6);
      EXPECT_GE(total, kMinutes / 2) << "the status is still followed at a steady pace";
    }
  }
  EXPECT_EQ(server.mostAtOnce(), 1);
}
