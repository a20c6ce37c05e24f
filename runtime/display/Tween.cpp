/*
 * Scales nodes over time through one static list of shared states. scale() records the start and
 * lists the state, and stepAll() advances the listed states and drops the finished ones. The
 * handle and the list both own a state, so its done flag tells one side that the other has ended
 * the tween.
 */
#include "runtime/display/Tween.hpp"

#include <algorithm>
#include <vector>

#include "runtime/core/Loop.hpp"

namespace rt {

struct Tween::State {
  std::weak_ptr<Node> node;
  double fromX, fromY, toX, toY;
  double startMs, durationMs;
  std::function<void()> onStep, onEnd;
  bool done = false;
};

namespace {
std::vector<std::shared_ptr<Tween::State>>& active() {
  static std::vector<std::shared_ptr<Tween::State>> list;
  return list;
}
}  // namespace

Tween& Tween::operator=(Tween&& o) noexcept {
  if (this != &o) {
    // The tween held so far must leave the list first, or it would run on with no handle to stop
    // it.
    stop();
    _state = std::move(o._state);
  }
  return *this;
}

Tween Tween::scale(const NodePtr& node, double toScaleX, double toScaleY, double seconds,
                   std::function<void()> onStep, std::function<void()> onEnd, double lateMs) {
  Tween t;
  if (!node) return t;
  t._state = std::make_shared<State>();
  State& s = *t._state;
  s.node = node;
  s.fromX = node->scaleX();
  s.fromY = node->scaleY();
  s.toX = toScaleX;
  s.toY = toScaleY;
  // With lateMs 200 and one second to run, a step at this same clock reading gives t = 0.2. A
  // start still ahead is clamped to t = 0.
  s.startMs = loop().now() - lateMs;
  s.durationMs = std::max(0.0, seconds * 1000.0);
  s.onStep = std::move(onStep);
  s.onEnd = std::move(onEnd);
  active().push_back(t._state);
  return t;
}

void Tween::stop() {
  if (!_state) return;
  _state->done = true;
  std::erase(active(), _state);
  _state.reset();
}

bool Tween::running() const { return _state && !_state->done; }

void Tween::stepAll() {
  auto& list = active();
  if (list.empty()) return;
  double now = loop().now();
  // Callbacks may start or stop tweens: step the ones running now.
  std::vector<std::shared_ptr<State>> batch = list;
  for (auto& s : batch) {
    if (s->done) continue;
    NodePtr node = s->node.lock();
    if (!node) {
      s->done = true;
      continue;
    }
    double t = s->durationMs > 0 ? std::clamp((now - s->startMs) / s->durationMs, 0.0, 1.0) : 1.0;
    node->setScale(s->fromX + (s->toX - s->fromX) * t, s->fromY + (s->toY - s->fromY) * t);
    if (s->onStep) s->onStep();
    if (t < 1 || s->done) continue;  // still going, or stopped by its own step callback
    // Set before the callback, so running() is already false inside onEnd.
    s->done = true;
    if (auto end = std::move(s->onEnd)) end();
  }
  std::erase_if(list, [](const std::shared_ptr<State>& s) { return s->done; });
}

}  // namespace rt
