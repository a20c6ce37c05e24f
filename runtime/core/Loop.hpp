#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace rt {

using TimerId = std::uint64_t;

class Loop;

// What a thread that may outlive a loop keeps to post to it: once the loop has gone, posts are
// dropped instead of touching freed memory (the app's encoder, for one, outlives each host's loop).
class LoopPoster {
 public:
  explicit LoopPoster(Loop* loop) : _loop(loop) {}
  // False when the loop has gone and the work was dropped.
  bool post(std::function<void()> fn);
  bool alive();

 private:
  friend class Loop;
  friend class OwedAnswer;
  std::mutex _mutex;
  Loop* _loop;
};

// A worker's promise that it will post an answer to a loop: what a virtual clock waits for before it
// moves on (see Loop::owe). Settled by post(), settle() or destruction; one thread uses it at a time.
class OwedAnswer {
 public:
  OwedAnswer() = default;
  OwedAnswer(OwedAnswer&& o) noexcept : _poster(std::move(o._poster)), _id(std::exchange(o._id, 0)) {}
  OwedAnswer& operator=(OwedAnswer&& o) noexcept;
  ~OwedAnswer() { settle(); }

  // Posts the answer, settling the debt in the same step; false when the loop has gone.
  bool post(std::function<void()> fn);
  // No answer is coming after all (the work was dropped).
  void settle();

 private:
  friend class Loop;
  OwedAnswer(std::shared_ptr<LoopPoster> poster, std::uint64_t id) : _poster(std::move(poster)), _id(id) {}
  std::shared_ptr<LoopPoster> _poster;
  std::uint64_t _id = 0;
};

// The one event loop. Everything the app sees (timers, frames, tweens, service replies) runs on the
// thread that drives it. With the virtual clock, time moves only through advance().
class Loop {
 public:
  enum class ClockKind { Real, Virtual };

  explicit Loop(ClockKind kind = ClockKind::Virtual);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The loop that rt services use; the most recently made loop that still lives.
  static Loop& current();
  static bool exists();

  ClockKind clockKind() const { return _kind; }
  // Milliseconds since the loop was made.
  double now() const;
  // Real clock: while on, time moves from one due timer or frame to the next, each run at the time it
  // was due and no frame skipped however late the loop gets to it; now() then trails the wall clock by
  // as much as the loop is behind, and catches up as soon as the work allows. For work that must come
  // out the same whatever else the machine does (a video filmed on the song's clock). The virtual
  // clock always keeps time this way.
  void setExactTime(bool on);
  bool exactTime() const { return _kind == ClockKind::Virtual || _exact; }
  // How far behind the wall clock the loop's time is: 0 but while exact time is catching up.
  double lagMs() const { return _kind == ClockKind::Real && _exact ? std::max(0.0, realNow() - _virtualNow) : 0; }

  TimerId addTimer(double delayMs, bool repeat, std::function<void()> fn);
  void cancelTimer(TimerId id);

  // Thread-safe: queue work for the loop thread.
  void post(std::function<void()> fn);
  // For a thread that may still run when the loop has gone.
  std::shared_ptr<LoopPoster> poster() const { return _poster; }
  // A service hands work to its thread and will post the answer through the result. Until it does,
  // a virtual clock does not move: the answer lands at the virtual time the work was asked at, however
  // long the thread takes in real time. After owedWaitLimitMs of real time the loop logs what it
  // waited for and goes on. The real clock never waits.
  OwedAnswer owe(std::string what);
  double owedWaitLimitMs = 120000;
  // Thread-safe: the virtual clock stands still now, waiting for an owed answer.
  bool isAwaitingOwed() const { return _awaitingOwed; }
  // Called on the posting thread after each post, so a host that waits on an event source of its own
  // (a window's) rather than in runOnce is woken for the work. Set it before service threads run.
  void setWakeHandler(std::function<void()> fn) { _wake = std::move(fn); }
  // Real clock: how long the loop may wait before something is due (0 with posted work waiting).
  double msUntilDue();

  // Frame ticks at a fixed rate; the handler is the stage's per-frame work.
  void setFrameRate(double fps);
  double frameRate() const { return _fps; }
  void setFrameHandler(std::function<void()> fn);

  // Virtual clock: run, in time order, every timer and frame due up to now + ms, and posted work.
  void advance(double ms);
  // Runs posted work and whatever is due now, without moving a virtual clock.
  void runPending();
  // Real time: runs the loop until pred() is true or timeoutMs of wall time passed. With the
  // virtual clock, time still stands still: this waits for work posted by service threads.
  bool runUntil(const std::function<bool()>& pred, double timeoutMs);
  // Real clock: processes work for at most maxWaitMs of waiting, then returns.
  void runOnce(double maxWaitMs);
  void quit() { _quit = true; }
  bool quitRequested() const { return _quit; }

 private:
  friend class OwedAnswer;
  struct TimerEntry {
    double due;
    double interval;
    bool repeat;
    std::function<void()> fn;
  };
  void runPosted();
  void postAnswer(std::uint64_t id, std::function<void()> fn);
  void settleOwed(std::uint64_t id);
  // Virtual clock: waits for every answer owed before time moves past now; true when it waited.
  bool awaitOwed();
  bool runNextDue(double limit);  // one timer or frame due at or before limit
  double nextDue() const;
  double realNow() const;
  // The time up to which whatever is due runs now.
  double dueLimit() const { return _kind == ClockKind::Real ? realNow() : _virtualNow; }

  ClockKind _kind;
  bool _exact = false;
  std::chrono::steady_clock::time_point _start;
  double _virtualNow = 0;
  std::multimap<std::pair<double, TimerId>, TimerId> _queue;  // (due, id) -> id
  std::map<TimerId, TimerEntry> _timers;
  TimerId _nextId = 1;
  double _fps = 20;
  double _nextFrame = 0;
  std::uint64_t _frameCount = 0;
  std::function<void()> _frameHandler;
  std::function<void()> _wake;
  std::mutex _postMutex;
  std::condition_variable _postCv;
  std::deque<std::function<void()>> _posted;
  std::map<std::uint64_t, std::string> _owed;  // what each debt is for, under _postMutex
  std::uint64_t _nextOwed = 1;
  std::atomic<bool> _quit{false};
  std::atomic<bool> _awaitingOwed{false};
  Loop* _previous = nullptr;
  std::shared_ptr<LoopPoster> _poster = std::make_shared<LoopPoster>(this);
};

inline Loop& loop() { return Loop::current(); }
inline void post(std::function<void()> fn) { Loop::current().post(std::move(fn)); }

// A timer handle: destroying or stopping it cancels the timer.
class Timer {
 public:
  Timer() = default;
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& o) noexcept : _id(o._id), _loop(o._loop), _alive(std::move(o._alive)) { o._id = 0; }
  Timer& operator=(Timer&& o) noexcept;

  void start(double delayMs, bool repeat, std::function<void()> fn);
  void stop();
  bool running() const;

  static Timer once(double delayMs, std::function<void()> fn);
  static Timer every(double intervalMs, std::function<void()> fn);

 private:
  TimerId _id = 0;
  Loop* _loop = nullptr;
  std::shared_ptr<bool> _alive;
};

}  // namespace rt
