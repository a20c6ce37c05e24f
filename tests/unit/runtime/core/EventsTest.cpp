/*
 * Checks that listeners stop running once their scope ends or they are removed in mid-delivery,
 * that a scope may outlive its source, and how a log line is joined.
 */
#include <gtest/gtest.h>

#include "runtime/core/Events.hpp"
#include "runtime/core/Log.hpp"

TEST(Events, ScopedListenersRemoveEverythingTheyAdded) {
  rt::EventDispatcher source;
  int calls = 0;
  source.on("tick", [&](rt::Event&) { calls += 100; });
  {
    rt::Listeners scope;
    scope.add(source, "tick", [&](rt::Event&) { ++calls; });
    scope.add(source, "tock", [&](rt::Event&) { ++calls; });
    source.dispatch("tick");
    source.dispatch("tock");
  }
  source.dispatch("tick");
  source.dispatch("tock");
  // The first tick adds 100 + 1 and the first tock 1. After the scope has ended, tick adds the
  // unscoped 100 and tock nothing.
  EXPECT_EQ(calls, 100 + 1 + 1 + 100);
}

TEST(Events, ListenerRemovedDuringDeliveryDoesNotRun) {
  rt::EventDispatcher source;
  int second = 0;
  rt::ListenerId b = 0;
  // Captures b by reference, because the second listener's id is not known until the next line.
  source.on("x", [&](rt::Event&) { source.off(b); });
  b = source.on("x", [&](rt::Event&) { ++second; });
  source.dispatch("x");
  EXPECT_EQ(second, 0);
}

TEST(Events, ScopeOutlivingItsSourceIsSafe) {
  rt::Listeners scope;
  {
    rt::EventDispatcher source;
    scope.add(source, "x", [](rt::Event&) {});
  }
  scope.clear();
  EXPECT_EQ(scope.size(), 0u);
}

TEST(Log, JoinsItemsWithOneSpace) {
  rt::LogCapture capture;
  rt::log("VideoConvertionHelper - onStatus:", "ready");
  rt::log("n", 3, 1.5);
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "VideoConvertionHelper - onStatus: ready");
  EXPECT_EQ(capture.lines()[1], "n 3 1.5");
}
