#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"

using rt::Loop;
using rt::LoopPoster;
using rt::OwedAnswer;
using rt::Timer;

TEST(Loop, VirtualClockRunsTimersAndFramesInTimeOrder) {
  Loop loop;
  std::vector<std::string> seen;
  loop.setFrameRate(20);
  loop.setFrameHandler([&] { seen.push_back("frame@" + std::to_string(static_cast<int>(loop.now()))); });
  Timer a = Timer::once(120, [&] { seen.push_back("once@" + std::to_string(static_cast<int>(loop.now()))); });
  Timer b = Timer::every(70, [&] { seen.push_back("every@" + std::to_string(static_cast<int>(loop.now()))); });
  loop.advance(150);
  // Frames fall due every 1000 / 20 = 50 ms and the repeating timer at 70 and 140. Inside a
  // callback now() is the due time, and advance(150) still runs the frame due exactly at 150.
  std::vector<std::string> expected{"frame@50", "every@70", "frame@100", "once@120", "every@140", "frame@150"};
  EXPECT_EQ(seen, expected);
  EXPECT_DOUBLE_EQ(loop.now(), 150);
  EXPECT_FALSE(a.running());
  EXPECT_TRUE(b.running());
}

TEST(Loop, StoppedOrDestroyedTimersNeverFire) {
  Loop loop;
  int fired = 0;
  {
    Timer t = Timer::once(10, [&] { ++fired; });
  }
  Timer u = Timer::every(10, [&] { ++fired; });
  u.stop();
  Timer moved;
  {
    Timer inner = Timer::once(10, [&] { fired += 100; });
    // The running timer passes to moved, so the end of inner must not cancel it.
    moved = std::move(inner);
  }
  std::vector<Timer> kept;
  kept.push_back(Timer::once(10, [&] { fired += 1000; }));
  kept.reserve(kept.capacity() + 1);  // moves the handle: the timer must survive it
  loop.advance(100);
  // 100 from the moved timer and 1000 from the one in the vector. The destroyed or the stopped
  // timer would show up as extra ones.
  EXPECT_EQ(fired, 1100);
}

TEST(Loop, TimerStoppingItselfInsideItsCallback) {
  Loop loop;
  int ticks = 0;
  Timer t;
  t.start(10, true, [&] {
    // Stops the timer from within its own callback. Without this, 100 ms would give ten ticks.
    if (++ticks == 3) t.stop();
  });
  loop.advance(100);
  EXPECT_EQ(ticks, 3);
}

TEST(Loop, PostedWorkFromOtherThreadsRunsOnTheLoop) {
  Loop loop;
  auto loopThread = std::this_thread::get_id();
  std::thread::id ranOn;
  bool done = false;
  std::thread worker([&] { loop.post([&] { ranOn = std::this_thread::get_id(); done = true; }); });
  EXPECT_TRUE(loop.runUntil([&] { return done; }, 2000));
  worker.join();
  EXPECT_EQ(ranOn, loopThread);
  EXPECT_DOUBLE_EQ(loop.now(), 0) << "waiting for posted work does not move the virtual clock";
}

TEST(Loop, RealClockTicksFrames) {
  Loop loop(Loop::ClockKind::Real);
  int frames = 0;
  loop.setFrameRate(100);
  loop.setFrameHandler([&] { ++frames; });
  // Three frames at 100 fps need about 30 real milliseconds; 2000 is just the limit.
  EXPECT_TRUE(loop.runUntil([&] { return frames >= 3; }, 2000));
}

// On exact time a frame that takes long holds the loop up, but every frame after it still runs,
// each seeing its own time, and what it starts keeps to that time; the loop then catches up. Ticks
// missed before exact time began are not made up, all at one moment.
TEST(Loop, ExactTimeRunsEveryFrameAtItsOwnTimeHoweverLateTheLoopGetsToIt) {
  Loop loop(Loop::ClockKind::Real);
  loop.setFrameRate(100);
  std::vector<double> frames, timers;
  double lagAfterStall = 0;
  Timer timer;
  loop.setFrameHandler([&] {
    frames.push_back(loop.now());
    if (frames.size() == 3) std::this_thread::sleep_for(std::chrono::milliseconds(120));  // a busy moment
    if (frames.size() == 4) {
      lagAfterStall = loop.lagMs();
      timer.start(25, false, [&] { timers.push_back(loop.now()); });
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // busy before filming: ticks missed
  loop.setExactTime(true);
  const double exactFrom = loop.now();
  ASSERT_TRUE(loop.runUntil([&] { return frames.size() >= 30 && !timers.empty(); }, 20000));
  EXPECT_GT(frames[0], exactFrom) << "the first frame on exact time is the next one due";
  EXPECT_GT(lagAfterStall, 100) << "the frame after the busy one ran late";
  for (std::size_t k = 1; k < frames.size(); ++k) EXPECT_NEAR(frames[k] - frames[k - 1], 10, 1e-6) << "frame " << k;
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_NEAR(timers[0], frames[3] + 25, 1e-6);
  const double before = loop.now();
  loop.setExactTime(false);
  EXPECT_GE(loop.now(), before) << "back on the wall clock, time never runs back";
}

// A host that sleeps on its window's events learns how long it may sleep, and is woken by a post.
TEST(Loop, SaysHowLongItMayWaitAndWakesTheHostWhenWorkIsPosted) {
  Loop loop;
  loop.setFrameRate(20);
  loop.setFrameHandler([] {});
  Timer soon = Timer::once(30, [] {});
  // The timer at 30 comes before the first frame at 50. By 60 both are done.
  EXPECT_DOUBLE_EQ(loop.msUntilDue(), 30);
  loop.advance(60);
  EXPECT_DOUBLE_EQ(loop.msUntilDue(), 40) << "the next frame, at 100";

  std::thread::id wokenOn;
  loop.setWakeHandler([&] { wokenOn = std::this_thread::get_id(); });
  bool ran = false;
  std::thread worker([&] { loop.post([&] { ran = true; }); });
  // Taken before the join, because a joined thread no longer has an id.
  auto workerId = worker.get_id();
  worker.join();
  // The wake handler runs on the posting thread, so it must not assume that it is on the loop's.
  EXPECT_EQ(wokenOn, workerId);
  EXPECT_DOUBLE_EQ(loop.msUntilDue(), 0) << "posted work waits";
  loop.runPending();
  EXPECT_TRUE(ran);
  EXPECT_DOUBLE_EQ(loop.msUntilDue(), 40);
}

// A worker that outlives its loop posts through the loop's poster: what comes after the loop has gone
// is dropped, never queued into freed memory (ASan would see it), even while the loop goes.
TEST(Loop, APosterOutlivesItsLoopAndDropsWhatComesAfter) {
  std::shared_ptr<LoopPoster> poster;
  std::thread worker;
  int ran = 0;
  {
    Loop loop;
    poster = loop.poster();
    worker = std::thread([poster, &ran] {
      while (poster->post([&ran] { ++ran; })) std::this_thread::yield();
    });
    EXPECT_TRUE(loop.runUntil([&] { return ran >= 10; }, 20000)) << "the worker's posts run on the loop";
  }
  worker.join();
  EXPECT_FALSE(poster->alive());
  EXPECT_FALSE(poster->post([&ran] { ++ran; }));
}

// A worker that owes an answer holds the virtual clock where it was asked, however long it takes in
// real time: its answer runs before anything due later. A debt dropped without an answer lets go.
TEST(Loop, TheVirtualClockWaitsForOwedAnswers) {
  Loop loop;
  std::vector<std::string> seen;
  auto at = [&](const std::string& what) { seen.push_back(what + "@" + std::to_string(static_cast<int>(loop.now()))); };
  Timer tick = Timer::every(10, [&] { at("tick"); });
  // A worker slower than the loop: it answers only once the loop stands waiting for it (or, were the
  // clock not to wait, after a generous while, so that the order shows the fault).
  auto untilTheLoopWaits = [&loop] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loop.isAwaitingOwed() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  };
  auto slowWorker = [&](OwedAnswer answer, const std::string& what) {
    return std::thread([&at, untilTheLoopWaits, answer = std::move(answer), what]() mutable {
      untilTheLoopWaits();
      answer.post([&at, what] { at(what); });
    });
  };
  std::thread first = slowWorker(loop.owe("the first worker"), "first");
  loop.advance(25);
  std::thread dropped([untilTheLoopWaits, answer = loop.owe("a worker whose work was dropped")]() mutable {
    untilTheLoopWaits();
    answer.settle();
  });
  std::thread second = slowWorker(loop.owe("the second worker"), "second");
  loop.advance(20);
  first.join();
  second.join();
  dropped.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"first@0", "tick@10", "tick@20", "second@25", "tick@30", "tick@40"}));
  EXPECT_DOUBLE_EQ(loop.now(), 45);
}

// An answer that never comes holds the clock only up to the limit, and the log names what it was;
// the real clock never waits.
TEST(Loop, AnOwedAnswerThatNeverComesIsLoggedAndTheClockGoesOn) {
  rt::LogCapture log;
  {
    Loop loop;
    loop.owedWaitLimitMs = 50;
    OwedAnswer never = loop.owe("a stuck worker");
    int ticks = 0;
    Timer tick = Timer::every(10, [&] { ++ticks; });
    loop.advance(100);
    EXPECT_EQ(ticks, 10);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("no answer after 0.05 s of real time from a stuck worker")) << log.lines()[0];
    loop.advance(100);
    EXPECT_EQ(log.lines().size(), 1u) << "a debt given up on is not waited for again";
    EXPECT_TRUE(never.post([&] { ticks = -1; })) << "its late answer still runs";
    loop.runPending();
    EXPECT_EQ(ticks, -1);
  }
  Loop loop(Loop::ClockKind::Real);
  bool answered = false;
  OwedAnswer answer = loop.owe("a worker on the real clock");
  Timer soon = Timer::once(1, [] {});
  EXPECT_TRUE(loop.runUntil([&] { return !soon.running(); }, 20000)) << "time moves on without the answer";
  EXPECT_TRUE(answer.post([&] { answered = true; }));
  EXPECT_TRUE(loop.runUntil([&] { return answered; }, 20000));
  EXPECT_EQ(log.lines().size(), 1u);
}
