#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CountingServer.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/net/NetworkChange.hpp"
#include "runtime/net/Reachability.hpp"

namespace {

// The listener captures this object, so a Watch must stay where it was built. The listeners are
// declared last and go first, before the list they write to.
struct Watch {
  explicit Watch(rt::Reachability& r) {
    listeners.add(r, rt::Reachability::STATUS, [this](rt::Event& e) { codes.push_back(e.code); });
  }
  std::vector<std::string> codes;
  rt::Listeners listeners;
};

// The server holds its port from start to end: going down, it closes each connection unanswered, so
// no other program can take the port in between.
class ReachabilityTest : public ::testing::Test {
 protected:
  bool waitFor(Watch& w, std::size_t count) {
    loop.runUntil([&] { return w.codes.size() >= count; }, 10000);
    loop.runUntil([] { return false; }, 100);
    return w.codes.size() == count;
  }

  rt::Loop loop;
  CountingServer server;
};

TEST_F(ReachabilityTest, FollowsTheServerGoingAndComing) {
  rt::Reachability monitor(server.url());
  Watch watch(monitor);
  EXPECT_FALSE(monitor.hasAnswer());
  monitor.start();
  ASSERT_TRUE(waitFor(watch, 1));
  EXPECT_TRUE(monitor.isAvailable());
  EXPECT_EQ(watch.codes.back(), "available");

  // An unchanged answer is not announced again.
  monitor.check();
  loop.runUntil([] { return false; }, 300);
  EXPECT_EQ(watch.codes.size(), 1u);

  server.setUp(false);
  monitor.check();
  ASSERT_TRUE(waitFor(watch, 2));
  EXPECT_FALSE(monitor.isAvailable());
  EXPECT_EQ(watch.codes.back(), "unavailable");

  server.setUp(true);
  // A network-change notice alone brings the next probe.
  rt::NetworkChangeNotifier::shared()->notify();
  ASSERT_TRUE(waitFor(watch, 3));
  EXPECT_TRUE(monitor.isAvailable());
  EXPECT_EQ(watch.codes.back(), "available");
}

TEST_F(ReachabilityTest, PollingNoticesARecoveryOnTheLoopClock) {
  server.setUp(false);
  rt::Reachability::Options options;
  options.pollIntervalMs = 5000;
  rt::Reachability monitor(server.url(), options);
  Watch watch(monitor);
  monitor.start();
  ASSERT_TRUE(waitFor(watch, 1));
  EXPECT_EQ(watch.codes.back(), "unavailable");
  server.setUp(true);
  loop.advance(5000);
  ASSERT_TRUE(waitFor(watch, 2));
  EXPECT_EQ(watch.codes.back(), "available");
}

TEST_F(ReachabilityTest, AMonitorDroppedMidProbeStaysQuiet) {
  server.hold();
  bool heard = false;
  {
    auto monitor = std::make_unique<rt::Reachability>(server.url());
    monitor->on(rt::Reachability::STATUS, [&](rt::Event&) { heard = true; });
    monitor->start();
    ASSERT_TRUE(loop.runUntil([&] { return server.requests() == 1; }, 10000)) << "the probe reached the server";
  }
  server.release();
  ASSERT_TRUE(loop.runUntil([&] { return server.finished() == 1; }, 10000)) << "the probe was answered";
  loop.runUntil([] { return false; }, 300);
  EXPECT_FALSE(heard);
}

TEST(ReachabilityPace, OneProbeAtATimeAndChecksMeanwhileComeToOne) {
  rt::Loop loop;
  CountingServer server;
  server.hold();
  rt::Reachability monitor(server.url());
  monitor.start();
  ASSERT_TRUE(loop.runUntil([&] { return server.requests() == 1; }, 10000));
  for (int i = 0; i < 5; ++i) {
    monitor.check();
    rt::NetworkChangeNotifier::shared()->notify();
    loop.runPending();
  }
  EXPECT_TRUE(monitor.probing());
  server.release();
  ASSERT_TRUE(loop.runUntil([&] { return server.requests() == 2; }, 10000)) << "the checks asked meanwhile run once";
  ASSERT_TRUE(loop.runUntil([&] { return !monitor.probing(); }, 10000));
  EXPECT_EQ(server.requests(), 2);
  EXPECT_EQ(server.mostAtOnce(), 1);
}

// Virtual time, one second at a step; each probe's answer is awaited before time goes on.
TEST(ReachabilityPace, SteadyWhileUpSlowingDownWhileDownAndSpacedThroughBurstsOfNotices) {
  rt::Loop loop;
  CountingServer server;
  rt::Reachability::Options options;
  options.pollIntervalMs = 30000;
  options.retryMs = 15000;
  options.maxRetryMs = 60000;
  options.minSpacingMs = 15000;
  rt::Reachability monitor(server.url(), options);
  std::vector<int> starts;  // the second each probe was sent in
  int seen = 0;
  auto run = [&](int seconds, bool notices) {
    for (int i = 0; i < seconds; ++i) {
      if (notices) rt::NetworkChangeNotifier::shared()->notify();
      loop.advance(1000);
      ASSERT_TRUE(loop.runUntil([&] { return !monitor.probing(); }, 10000));
      for (; seen < server.requests(); ++seen) starts.push_back(static_cast<int>(loop.now() / 1000));
    }
  };
  // The first probe goes at the first second, and its answer is taken in before time goes on: every
  // later probe is then due at a whole second, however soon a real answer comes back.
  loop.advance(1000);
  monitor.start();
  ASSERT_TRUE(loop.runUntil([&] { return server.requests() == 1 && !monitor.probing(); }, 10000));
  starts.push_back(static_cast<int>(loop.now() / 1000));
  seen = 1;
  run(119, false);
  server.setUp(false);
  run(240, false);
  server.setUp(true);
  run(120, true);

  std::vector<int> gaps;
  for (std::size_t i = 1; i < starts.size(); ++i) gaps.push_back(starts[i] - starts[i - 1]);
  // Up: every 30 s. Down, from the fifth probe on: 15, 30, 60, 60 s. Back up with a notice every
  // second: a probe as soon as the spacing of 15 s allows, and so on.
  std::vector<int> expected{30, 30, 30, 30, 15, 30, 60, 60, 60, 15};
  ASSERT_GE(gaps.size(), expected.size()) << testing::PrintToString(starts);
  EXPECT_EQ(std::vector<int>(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
      << testing::PrintToString(starts);
  for (std::size_t i = expected.size(); i < gaps.size(); ++i) EXPECT_EQ(gaps[i], 15) << "probe " << i;
  EXPECT_EQ(server.mostAtOnce(), 1);
}

// In a network namespace of its own, bringing the loopback interface up gives it addresses: the
// watcher must see that, without touching the machine's own interfaces.
TEST(NetlinkWatcher, SeesAddressesAppear) {
  rt::Loop loop;
  std::atomic<int> changes{0};
  // Declared after the loop and the counter its callback uses, so it is destroyed before them.
  std::unique_ptr<rt::NetlinkWatcher> watcher;
  bool isolated = false;
  std::thread setup([&] {
    // The new namespace applies to this thread only, so the rest of the process keeps its network.
    if (unshare(CLONE_NEWNET) != 0) return;
    isolated = true;
    // Built inside the namespace, so that its socket belongs there and keeps listening there after
    // the thread has ended.
    watcher = std::make_unique<rt::NetlinkWatcher>([&] { loop.post([&] { ++changes; }); });
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    ioctl(fd, SIOCGIFFLAGS, &ifr);
    // The flags were read first, so adding IFF_UP leaves the others as they are.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ioctl(fd, SIOCSIFFLAGS, &ifr);
    close(fd);
  });
  // Joining makes the thread's writes to the flag and the watcher visible here before they are
  // read.
  setup.join();
  if (!isolated) GTEST_SKIP() << "no network namespace here";
  ASSERT_TRUE(watcher->active());
  EXPECT_TRUE(loop.runUntil([&] { return changes > 0; }, 5000));
}

TEST(NetworkChangeNotifier, NoticesAreMergedAndDeliveredOnTheLoop) {
  rt::Loop loop;
  auto notifier = rt::NetworkChangeNotifier::shared();
  EXPECT_EQ(notifier, rt::NetworkChangeNotifier::shared());
  int notices = 0;
  notifier->on(rt::NetworkChangeNotifier::NETWORK_CHANGE, [&](rt::Event&) { ++notices; });
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) notifier->notify();
  });
  other.join();
  // The other thread has finished, yet nothing is delivered until the loop runs; its five calls
  // then arrive as one notice.
  EXPECT_EQ(notices, 0);
  loop.runPending();
  EXPECT_EQ(notices, 1);
  // Merging covers only notices still waiting, so one sent after a delivery is announced anew.
  notifier->notify();
  loop.runPending();
  EXPECT_EQ(notices, 2);
}

}  // namespace
