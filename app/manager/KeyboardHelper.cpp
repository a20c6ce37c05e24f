/*
 * Turns key presses that reach the stage into clicks on named buttons of the topmost popup or,
 * with no popup open, of the current screen. A key first picks that layer and drops a ring that no
 * longer fits it, then moves the focus, goes back, or presses a default or arrow button. The ring
 * shape and the weak reference to its button are set and cleared together.
 */
#include "app/manager/KeyboardHelper.hpp"

#include <algorithm>
#include <map>

#include "app/abstract/IScreen.hpp"
#include "app/data/ScreenName.hpp"
#include "app/manager/ScreenManager.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/text/TextField.hpp"

namespace {
constexpr double kRingGap = 6, kRingWidth = 6;
constexpr std::uint32_t kRingColor = 0x2A8CC0;

// Tried in this order; the first one shown is Enter's.
const char* const kDefaultButtons[] = {"btnContinue", "btnDone", "btnOK", "btnRecord", "btnCreate", "btnLogin"};
// Order matters here too: a card with both btnClose and btnOK is left by btnClose.
const char* const kCloseButtons[] = {"btnClose", "btnOK", "btnBack", "btnSkip"};

// Screens whose only way on is forward: Escape leaves them as they were left before they opened.
const std::map<ScreenClassRef, ScreenClassRef>& backWithoutButton() {
  static const std::map<ScreenClassRef, ScreenClassRef> m = {
      {ScreenName::SET_PHOTO_SCREEN, ScreenName::SET_FINGERS_SCREEN},
      {ScreenName::SET_MEMBER_SCREEN, ScreenName::SET_FINGERS_SCREEN},
      {ScreenName::SET_BACKGROUND_SCREEN, ScreenName::VIDEO_MENU_SCREEN},
  };
  return m;
}

bool isButton(const rt::Node& n) { return n.name.rfind("btn", 0) == 0; }

// What a finger could press: on the stage, shown all the way up and taking presses.
bool pressable(const rt::Node& n) {
  // The node needs its own mouseEnabled, while its ancestors need mouseChildren: one hidden or
  // closed container anywhere above rules it out.
  if (!n.stage() || !n.mouseEnabled() || !n.visible()) return false;
  for (const rt::Container* p = n.parent(); p; p = p->parent()) {
    if (!p->visible() || !p->mouseChildren()) return false;
  }
  return true;
}

// Depth first in child order. A match that can't be pressed is passed over and the search goes on,
// so a hidden button doesn't mask a usable one of the same name.
rt::NodePtr findButton(const rt::Container& in, const std::string& name) {
  for (const auto& child : in.children()) {
    if (child->name == name && pressable(*child)) return child;
    if (child->isContainer() && !isButton(*child)) {
      if (auto found = findButton(static_cast<const rt::Container&>(*child), name)) return found;
    }
  }
  return nullptr;
}

void click(rt::Node& button) {
  rt::Event e("click", true);
  button.dispatch(e);
}

bool press(const rt::ContainerPtr& layer, const char* name) {
  auto button = findButton(*layer, name);
  if (!button) return false;
  click(*button);
  return true;
}
}  // namespace

KeyboardHelper::KeyboardHelper(rt::ContainerPtr container, ScreenManager& screens)
    : _container(std::move(container)), _screens(screens) {
  // The container must already be on the stage here; otherwise no listener is added and keys go
  // unanswered.
  rt::Stage* stage = _container->stage();
  if (!stage) return;
  // Keys typed into a field come here after the field and its form have answered them.
  _listeners.add(*stage, "keyDown", [this](rt::Event& e) { onKey(e.code, dynamic_cast<rt::TextField*>(e.target) != nullptr); });
}

// The layer shares ownership of the ring, so it would stay on display if it were not removed here.
KeyboardHelper::~KeyboardHelper() { clearRing(); }

rt::NodePtr KeyboardHelper::focusedButton() const { return _focused.lock(); }

rt::ContainerPtr KeyboardHelper::topLayer() const {
  if (!_screens.popups().empty()) return _screens.popups().back()->content();
  return _screens.curScreen() ? _screens.curScreen()->content() : nullptr;
}

void KeyboardHelper::onKey(const std::string& key, bool fromField) {
  rt::ContainerPtr layer = topLayer();
  if (!layer || !layer->stage()) return;
  rt::Stage& stage = *layer->stage();
  // A ring left on a screen that a popup now covers, or on a button that went, is stale.
  if (auto focused = _focused.lock(); focused && (!pressable(*focused) || !layer->contains(focused.get()))) clearRing();

  if (key == "Tab" || key == "BackTab") {
    moveFocus(layer, key == "Tab" ? 1 : -1);
  } else if (key == "Escape") {
    // Ring and text focus go before the click, which may replace the whole layer. Escape works
    // from inside a field too.
    clearRing();
    stage.setFocus(nullptr);
    goBack(layer);
  } else if (key == "Enter" && !fromField) {
    // The locked pointer keeps the button alive during its click, even if the handler removes it.
    // With a ring shown, the default buttons are not tried.
    if (auto focused = _focused.lock()) {
      click(*focused);
      return;
    }
    for (const char* name : kDefaultButtons) {
      if (press(layer, name)) return;
    }
  } else if ((key == "Left" || key == "Right") && !fromField) {
    press(layer, key == "Left" ? "btnLeft" : "btnRight");
  }
}

std::vector<rt::NodePtr> KeyboardHelper::focusables(const rt::ContainerPtr& layer) const {
  std::vector<rt::NodePtr> out;
  auto walk = [&](auto&& self, const rt::Container& in) -> void {
    for (const auto& child : in.children()) {
      auto* field = dynamic_cast<rt::TextField*>(child.get());
      // A button taken as a stop is not searched further, so its inner parts don't become stops.
      // The order of the display tree is the Tab order.
      if ((isButton(*child) || (field && field->isInput())) && pressable(*child)) {
        out.push_back(child);
      } else if (child->isContainer() && child->visible()) {
        self(self, static_cast<const rt::Container&>(*child));
      }
    }
  };
  walk(walk, *layer);
  return out;
}

void KeyboardHelper::moveFocus(const rt::ContainerPtr& layer, int step) {
  auto all = focusables(layer);
  if (all.empty()) return;
  rt::Stage& stage = *layer->stage();
  // The ringed button counts before the field that has the stage's focus.
  rt::Node* current = _focused.lock().get();
  if (!current && stage.focus()) current = &stage.focus()->focusNode();
  auto at = std::find_if(all.begin(), all.end(), [&](const rt::NodePtr& n) { return n.get() == current; });
  std::ptrdiff_t count = static_cast<std::ptrdiff_t>(all.size());
  // With no current stop, Tab starts at the first and BackTab at the last. Adding count keeps the
  // remainder from going negative: of 3 stops, BackTab from 0 gives (0 - 1 + 3) % 3 = 2, and Tab
  // from 2 gives 0.
  std::ptrdiff_t index = at == all.end() ? (step > 0 ? 0 : count - 1) : ((at - all.begin()) + step + count) % count;
  const rt::NodePtr& next = all[static_cast<std::size_t>(index)];
  if (auto* field = dynamic_cast<rt::TextField*>(next.get())) {
    clearRing();
    stage.setFocus(field);
  } else {
    stage.setFocus(nullptr);
    focusButton(next, layer);
  }
}

void KeyboardHelper::goBack(const rt::ContainerPtr& layer) {
  for (const char* name : kCloseButtons) {
    if (press(layer, name)) return;
  }
  // With a popup open, the screen beneath it must not change.
  if (!_screens.popups().empty() || !_screens.curScreen()) return;
  auto back = backWithoutButton().find(_screens.curScreen()->screenClass());
  if (back != backWithoutButton().end()) _screens.showScreen(back->second);
}

void KeyboardHelper::focusButton(const rt::NodePtr& button, const rt::ContainerPtr& layer) {
  clearRing();
  // Measured in the layer's coordinates, because the ring becomes the layer's child.
  rt::Rect r = button->getBounds(layer.get());
  // For a 100 by 40 button the radius is 40 / 2 + 6 = 26, so the inner outline is 112 by 52 with
  // corners of 52, and the outer one 124 by 64 with corners of 64.
  double radius = std::min(r.width, r.height) / 2 + kRingGap;
  _ring = std::make_shared<rt::Shape>();
  _ring->beginFill(kRingColor);
  _ring->drawRoundRect(r.x - kRingGap - kRingWidth, r.y - kRingGap - kRingWidth, r.width + 2 * (kRingGap + kRingWidth),
                       r.height + 2 * (kRingGap + kRingWidth), 2 * (radius + kRingWidth));
  _ring->drawRoundRect(r.x - kRingGap, r.y - kRingGap, r.width + 2 * kRingGap, r.height + 2 * kRingGap, 2 * radius);
  _ring->endFill();
  // The ring is added above the button and must not take the presses meant for it.
  _ring->setMouseEnabled(false);
  layer->addChild(_ring);
  _focused = button;
}

void KeyboardHelper::clearRing() {
  // Removed from its own parent, which may be a layer that is no longer on top.
  if (_ring && _ring->parent()) _ring->parent()->removeChild(_ring.get());
  _ring.reset();
  _focused.reset();
}
