#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/display/Node.hpp"

class IScreen;

// A screen or popup class as the registries name it: its name and how to make a new instance.
struct ScreenClass {
  std::string name;
  std::function<std::shared_ptr<IScreen>()> make;

  template <class T>
  static const ScreenClass* of(const char* name);
  // Every class the registries made, in the order they were made.
  static std::vector<const ScreenClass*>& registered();
};
using ScreenClassRef = const ScreenClass*;

// What the screen manager handles: screens and popups alike.
class IScreen {
 public:
  virtual ~IScreen() = default;
  virtual rt::ContainerPtr content() const = 0;
  virtual void init() = 0;
  virtual void dispose() = 0;

  // The registry class this instance was made from; "an instance of" compares these.
  ScreenClassRef screenClass() const { return _class; }
  bool isInstanceOf(ScreenClassRef c) const { return c && _class == c; }

 private:
  friend struct ScreenClass;
  ScreenClassRef _class = nullptr;
};

inline std::vector<const ScreenClass*>& ScreenClass::registered() {
  static std::vector<const ScreenClass*> all;
  return all;
}

template <class T>
const ScreenClass* ScreenClass::of(const char* name) {
  static const ScreenClass c{name, [] {
                               std::shared_ptr<IScreen> s = std::make_shared<T>();
                               s->_class = &c;
                               return s;
                             }};
  static const bool listed = (registered().push_back(&c), true);
  (void)listed;
  return &c;
}
