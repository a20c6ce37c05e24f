#include "app/abstract/IScreen.hpp"

#include <deque>

std::shared_ptr<IScreen> ScreenClass::make() const {
  auto screen = _factory();
  screen->_class = this;
  return screen;
}

const ScreenClass* ScreenClass::define(std::string name, Factory factory) {
  // A deque keeps every class where it was made: registries and instances point at them.
  static std::deque<ScreenClass> classes;
  classes.push_back(ScreenClass(std::move(name), std::move(factory)));
  registered().push_back(&classes.back());
  return &classes.back();
}

std::vector<const ScreenClass*>& ScreenClass::registered() {
  static std::vector<const ScreenClass*> all;
  return all;
}
