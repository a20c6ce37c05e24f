#pragma once
#include <memory>
#include <string>

#include "app/abstract/IScreen.hpp"
#include "runtime/core/Events.hpp"
#include "runtime/display/Node.hpp"

class Application;

// Base of every screen and popup: owns the layout, tints pressed buttons, reaches the managers.
class Screen : public IScreen, public std::enable_shared_from_this<Screen> {
 public:
  static const rt::ColorTransform MOUSE_OVER_COLOR;
  static const rt::ColorTransform MOUSE_OUT_COLOR;

  explicit Screen(rt::ContainerPtr content);
  ~Screen() override;

  void init() override;
  void dispose() override;
  virtual void onMouseOver(rt::Node& button);
  virtual void onMouseOut(rt::Node& button);
  rt::ContainerPtr content() const override { return _content; }
  Application& app() const;
  // The stage the app is shown on, from before this screen is added to it; null off a stage.
  rt::Stage* stage() const;

 protected:
  // A named child of the layout, cast to its kind; throws naming the child when it is missing,
  // since a screen without its parts is a broken build, not a user's error.
  template <class T = rt::Node>
  std::shared_ptr<T> part(const std::string& path) const {
    auto node = std::dynamic_pointer_cast<T>(_content->findByPath(path));
    if (!node) throw std::logic_error("layout has no " + path + " of the expected kind");
    return node;
  }
  // Listeners of the subclass; dispose removes them all.
  rt::Listeners _listeners;
  rt::ContainerPtr _content;

 private:
  rt::Listeners _tintListeners;
};
