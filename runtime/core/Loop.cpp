/*
 * Runs timers, frame ticks and posted callbacks in turn, on the wall clock or on a time that moves
 * only as work is run. Timers wait in a queue ordered by due time, runNextDue() takes the earliest
 * timer or frame, and runPending() and advance() run posted work around each one. Other threads
 * hand work in through post(), LoopPoster or OwedAnswer, guarded by _postMutex. Timers and frames
 * have no lock and belong to the loop's own thread. On the virtual clock a debt made with owe()
 * holds time still until it is answered, settled or given up.
 */
#include "runtime/core/Loop.hpp"

#include <cmath>
#include <stdexcept>
#include <thread>

#include "runtime/core/Log.hpp"

namespace rt {
namespace {
// Loops nest: the constructor makes the new loop current and remembers the one before, which the
// destructor brings back.
Loop* currentLoop = nullptr;
}

Loop::Loop(ClockKind kind) : _kind(kind), _start(std::chrono::steady_clock::now()) {
  _previous = currentLoop;
  currentLoop = this;
}

Loop::~Loop() {
  if (currentLoop == this) currentLoop = _previous;
  {
    // Taking the poster's mutex waits out a handover in progress, and clearing the pointer makes
    // later ones return false.
    std::lock_guard lock(_poster->_mutex);
    _poster->_loop = nullptr;
  }
  // A post under way on another thread finishes before the members go.
  std::lock_guard lock(_postMutex);
}

Loop& Loop::current() {
  if (!currentLoop) throw std::logic_error("no rt::Loop exists");
  return *currentLoop;
}

bool Loop::exists() { return currentLoop != nullptr; }

double Loop::realNow() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - _start).count();
}

double Loop::now() const { return exactTime() ? _virtualNow : realNow(); }

void Loop::setExactTime(bool on) {
  if (_kind != ClockKind::Real || on == _exact) return;
  // Off, the wall clock is at or past the loop's time, so time never runs back.
  if (on) {
    // The stored time starts from the wall clock, so timers already queued keep their meaning. At
    // 50 frames a second, a tick due at 100 when the time is 500 moves to 520.
    _virtualNow = realNow();
    // Ticks already missed stay missed, as on the free clock: made up now, they would all run at
    // this one moment.
    if (_nextFrame < _virtualNow) _nextFrame = _virtualNow + 1000.0 / _fps;
  }
  _exact = on;
}

TimerId Loop::addTimer(double delayMs, bool repeat, std::function<void()> fn) {
  TimerId id = _nextId++;
  // A repeat interval is at least 1 ms. At zero the timer would stay due at the same moment and
  // runPending() would never finish. The first run may still come at once: a repeating timer with
  // delay 0, added at 10, is due at 10, 11 and 12.
  double interval = std::max(delayMs, repeat ? 1.0 : 0.0);
  double due = now() + std::max(delayMs, 0.0);
  _timers[id] = TimerEntry{due, interval, repeat, std::move(fn)};
  // The id in the key makes timers due at the same moment run in the order they were added.
  _queue.emplace(std::make_pair(due, id), id);
  return id;
}

// An unknown id is ignored, as is a one-shot that has already run. The queue entry is found by its
// due time, so the time in _timers must match the queue's key.
void Loop::cancelTimer(TimerId id) {
  auto it = _timers.find(id);
  if (it == _timers.end()) return;
  _queue.erase(std::make_pair(it->second.due, id));
  _timers.erase(it);
}

// All under the lock: the loop thread may go on, and end the loop, as soon as it sees the work.
void Loop::post(std::function<void()> fn) {
  std::lock_guard lock(_postMutex);
  _posted.push_back(std::move(fn));
  _postCv.notify_all();
  if (_wake) _wake();
}

bool LoopPoster::post(std::function<void()> fn) {
  // Held for the whole handover, so the loop cannot be destroyed between the check and the post.
  std::lock_guard lock(_mutex);
  if (!_loop) return false;
  _loop->post(std::move(fn));
  return true;
}

bool LoopPoster::alive() {
  std::lock_guard lock(_mutex);
  return _loop != nullptr;
}

OwedAnswer Loop::owe(std::string what) {
  // Only the virtual clock waits for answers, so elsewhere the id is 0, meaning no debt.
  if (_kind != ClockKind::Virtual) return OwedAnswer(_poster, 0);
  std::lock_guard lock(_postMutex);
  std::uint64_t id = _nextOwed++;
  _owed.emplace(id, std::move(what));
  return OwedAnswer(_poster, id);
}

// One step: a loop that sees the debt gone sees the answer too.
void Loop::postAnswer(std::uint64_t id, std::function<void()> fn) {
  std::lock_guard lock(_postMutex);
  // A debt that awaitOwed() gave up on is no longer there, but its late answer is still posted.
  _owed.erase(id);
  _posted.push_back(std::move(fn));
  _postCv.notify_all();
  if (_wake) _wake();
}

void Loop::settleOwed(std::uint64_t id) {
  std::lock_guard lock(_postMutex);
  if (_owed.erase(id)) _postCv.notify_all();
}

// Waits until no debt is left, not just one. After a timeout it clears the debts and still returns
// true, so the caller looks again for posted work, and the next call returns false and lets time
// move.
bool Loop::awaitOwed() {
  std::unique_lock lock(_postMutex);
  if (_owed.empty()) return false;
  auto limit = std::chrono::duration<double, std::milli>(owedWaitLimitMs);
  _awaitingOwed = true;
  const bool answered = _postCv.wait_for(lock, limit, [this] { return _owed.empty(); });
  _awaitingOwed = false;
  if (!answered) {
    std::string what;
    for (const auto& [id, name] : _owed) what += (what.empty() ? "" : "; ") + name;
    _owed.clear();
    lock.unlock();
    rt::log("Loop: no answer after", owedWaitLimitMs / 1000, "s of real time from", what,
            "- the virtual clock goes on without it");
  }
  return true;
}

OwedAnswer& OwedAnswer::operator=(OwedAnswer&& o) noexcept {
  if (this != &o) {
    // The debt held until now is settled first, or the loop would wait for an answer nobody can
    // give any more.
    settle();
    _poster = std::move(o._poster);
    _id = std::exchange(o._id, 0);
  }
  return *this;
}

bool OwedAnswer::post(std::function<void()> fn) {
  if (!_poster) return false;
  // Emptying the members makes this work once: a second post() returns false and a later settle()
  // does nothing. The local pointer keeps the mutex alive while it is locked.
  std::uint64_t id = std::exchange(_id, 0);
  std::shared_ptr<LoopPoster> poster = std::move(_poster);
  std::lock_guard lock(poster->_mutex);
  if (!poster->_loop) return false;
  poster->_loop->postAnswer(id, std::move(fn));
  return true;
}

void OwedAnswer::settle() {
  if (!_poster) return;
  std::uint64_t id = std::exchange(_id, 0);
  std::shared_ptr<LoopPoster> poster = std::move(_poster);
  std::lock_guard lock(poster->_mutex);
  if (poster->_loop && id) poster->_loop->settleOwed(id);
}

double Loop::msUntilDue() {
  {
    std::lock_guard lock(_postMutex);
    if (!_posted.empty()) return 0;
  }
  return std::max(0.0, nextDue() - dueLimit());
}

void Loop::setFrameRate(double fps) {
  if (fps <= 0) throw std::invalid_argument("frame rate must be positive");
  _fps = fps;
  _frameCount = 0;
  // The next frame comes a full period from now: at 50 frames a second, set at 1000, it is due at
  // 1020.
  _nextFrame = now() + 1000.0 / _fps;
}

void Loop::setFrameHandler(std::function<void()> fn) {
  _frameHandler = std::move(fn);
  _frameCount = 0;
  _nextFrame = now() + 1000.0 / _fps;
}

void Loop::runPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(_postMutex);
    // Swapping the queue out lets the callbacks run without the lock, so they may post. What they
    // post waits for the next call.
    batch.swap(_posted);
  }
  for (auto& fn : batch) fn();
}

double Loop::nextDue() const {
  double due = _queue.empty() ? INFINITY : _queue.begin()->first.first;
  if (_frameHandler) due = std::min(due, _nextFrame);
  return due;
}

// Runs at most one timer or frame, and returns false when none is due by the limit. On exact time
// the clock first steps to that item's due time, so its callback sees that moment as now().
bool Loop::runNextDue(double limit) {
  double timerDue = _queue.empty() ? INFINITY : _queue.begin()->first.first;
  double frameDue = _frameHandler ? _nextFrame : INFINITY;
  if (std::min(timerDue, frameDue) > limit) return false;
  if (exactTime()) _virtualNow = std::max(_virtualNow, std::min(timerDue, frameDue));
  // Timers due at the same moment as a frame run first.
  if (timerDue <= frameDue) {
    auto qit = _queue.begin();
    TimerId id = qit->second;
    _queue.erase(qit);
    auto& entry = _timers.at(id);
    // Copied because the callback may cancel its own timer, which destroys the entry. A repeating
    // timer is queued again before the call so that such a cancel finds it.
    std::function<void()> fn = entry.fn;
    if (entry.repeat) {
      // Counted from the due time and not from now, so lateness does not add up: a 10 ms timer due
      // at 100 and run at 107 is next due at 110. Missed runs are made up one by one.
      entry.due += entry.interval;
      _queue.emplace(std::make_pair(entry.due, id), id);
    } else {
      _timers.erase(id);
    }
    fn();
  } else {
    ++_frameCount;
    _nextFrame += 1000.0 / _fps;
    // A real-clock loop that fell far behind skips the missed ticks instead of bursting.
    if (!exactTime() && _nextFrame < realNow()) _nextFrame = realNow() + 1000.0 / _fps;
    _frameHandler();
  }
  return true;
}

void Loop::runPending() {
  runPosted();
  // The limit is fixed once, so timers that fall due while callbacks run wait for the next call.
  double limit = dueLimit();
  while (runNextDue(limit)) runPosted();
  if (exactTime()) _virtualNow = std::max(_virtualNow, limit);
}

// From 0, advance(100) with a timer at 30 and an open debt waits at 0 and runs the answer there,
// then runs the timer at 30 and ends at 100.
void Loop::advance(double ms) {
  if (_kind != ClockKind::Virtual) throw std::logic_error("advance needs the virtual clock");
  double target = _virtualNow + std::max(ms, 0.0);
  for (;;) {
    runPosted();
    double next = std::min(nextDue(), target);
    // Time stands still while a worker owes an answer; what it posts runs at this moment.
    if (next > _virtualNow && awaitOwed()) continue;
    if (!runNextDue(target)) break;
  }
  _virtualNow = target;
  runPosted();
}

// The timeout is real time on either clock. The condition is tested before the deadline, so one
// that already holds succeeds even with a timeout of 0.
bool Loop::runUntil(const std::function<bool()>& pred, double timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (_kind == ClockKind::Real) {
      runOnce(5);
    } else {
      {
        std::unique_lock lock(_postMutex);
        auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        // Waits at most 5 ms at a time, so the condition is tested again even when nothing is
        // posted.
        _postCv.wait_until(lock, slice < deadline ? slice : deadline, [this] { return !_posted.empty(); });
      }
      runPending();
    }
  }
  return true;
}

void Loop::runOnce(double maxWaitMs) {
  runPending();
  // Sleeps no longer than until the next timer or frame, and a post ends the wait early.
  double wait = std::min(maxWaitMs, std::max(0.0, nextDue() - dueLimit()));
  if (_kind == ClockKind::Real && wait > 0) {
    std::unique_lock lock(_postMutex);
    _postCv.wait_for(lock, std::chrono::duration<double, std::milli>(wait), [this] { return !_posted.empty(); });
  }
  runPending();
}

Timer& Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    stop();
    _id = o._id;
    _loop = o._loop;
    // The queued callback knows only this shared flag, not the Timer's address, so a running timer
    // can be moved.
    _alive = std::move(o._alive);
    o._id = 0;
  }
  return *this;
}

void Timer::start(double delayMs, bool repeat, std::function<void()> fn) {
  stop();
  _loop = &Loop::current();
  _alive = std::make_shared<bool>(true);
  std::weak_ptr<bool> alive = _alive;
  _id = _loop->addTimer(delayMs, repeat, [alive, repeat, fn = std::move(fn)] {
    auto a = alive.lock();
    if (!a || !*a) return;
    // Cleared before the call, so the callback sees the timer as stopped and may start it again.
    if (!repeat) *a = false;
    fn();
  });
}

void Timer::stop() {
  // Cancels only on the loop that took the timer, and only while that loop is current. Otherwise
  // the entry stays queued and the cleared flag keeps it from running its function.
  if (_id && _alive && *_alive && Loop::exists() && &Loop::current() == _loop) _loop->cancelTimer(_id);
  if (_alive) *_alive = false;
  _id = 0;
}

// A one-shot that has fired keeps its id, so the flag is what tells that it is over.
bool Timer::running() const { return _id && _alive && *_alive; }

Timer Timer::once(double delayMs, std::function<void()> fn) {
  Timer t;
  t.start(delayMs, false, std::move(fn));
  return t;
}

Timer Timer::every(double intervalMs, std::function<void()> fn) {
  Timer t;
  t.start(intervalMs, true, std::move(fn));
  return t;
}

}  // namespace rt
