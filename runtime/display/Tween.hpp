#pragma once
#include <functional>
#include <memory>

#include "runtime/display/Node.hpp"

namespace rt {

// A linear tween of a node's two scales, stepped on stage frames by the loop's clock. A handle:
// stopping or destroying it ends the tween without its end callback. The node is held weakly; a
// node that is gone ends the tween quietly.
class Tween {
 public:
  Tween() = default;
  ~Tween() { stop(); }
  Tween(const Tween&) = delete;
  Tween& operator=(const Tween&) = delete;
  Tween(Tween&& o) noexcept = default;
  Tween& operator=(Tween&& o) noexcept;

  // From the node's scales now to the targets over `seconds`. onStep runs after every step
  // (the last one included), onEnd once after the last. A tween that should have begun `lateMs`
  // ago takes up where it would be now (a negative lateness starts it that much later).
  static Tween scale(const NodePtr& node, double toScaleX, double toScaleY, double seconds,
                     std::function<void()> onStep = nullptr, std::function<void()> onEnd = nullptr,
                     double lateMs = 0);

  void stop();
  bool running() const;

  // One step of every running tween; the stage calls it once per frame.
  static void stepAll();

  struct State;

 private:
  std::shared_ptr<State> _state;
};

}  // namespace rt
