/*
 * Gives screens and popups their shared behaviour: init hooks pointer listeners to the layout's
 * buttons to tint them, and dispose removes those and the subclass's own. A subclass that
 * overrides either has to call this one to keep that.
 */
#include "app/abstract/Screen.hpp"

#include "app/Application.hpp"

const rt::ColorTransform Screen::MOUSE_OVER_COLOR{1, 1, 1, 1, 0, -57, -255, 0};
const rt::ColorTransform Screen::MOUSE_OUT_COLOR{1, 1, 1, 1, 0, 0, 0, 0};

Screen::Screen(rt::ContainerPtr content) : _content(std::move(content)) {}

Screen::~Screen() = default;

void Screen::init() {
  for (const auto& child : _content->children()) {
    // Only direct children whose name starts with "btn" are tinted.
    if (child->name.rfind("btn", 0) != 0) continue;
    // Weak, because a strong pointer held by the button's own listener could keep the button
    // alive.
    std::weak_ptr<rt::Node> weak = child;
    auto over = [this, weak](rt::Event&) {
      if (auto b = weak.lock()) onMouseOver(*b);
    };
    auto out = [this, weak](rt::Event&) {
      if (auto b = weak.lock()) onMouseOut(*b);
    };
    _tintListeners.add(*child, "pointerOver", over);
    _tintListeners.add(*child, "pointerDown", over);
    _tintListeners.add(*child, "pointerOut", out);
    _tintListeners.add(*child, "pointerUp", out);
  }
}

void Screen::dispose() {
  _tintListeners.clear();
  _listeners.clear();
}

void Screen::onMouseOver(rt::Node& button) {
  if (button.mouseEnabled()) button.setColorTransform(MOUSE_OVER_COLOR);
}

void Screen::onMouseOut(rt::Node& button) {
  if (button.mouseEnabled()) button.setColorTransform(MOUSE_OUT_COLOR);
}

Application& Screen::app() const { return Application::instance(); }

rt::Stage* Screen::stage() const { return app().container() ? app().container()->stage() : nullptr; }
