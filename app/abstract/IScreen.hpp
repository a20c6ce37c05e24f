#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/display/Node.hpp"

class IScreen;

// A screen or popup class as the registries name it: its name and how to make a new instance.
struct ScreenClass {
  using Factory = std::function<std::shared_ptr<IScreen>()>;

  std::string name;
  // A new instance, stamped with this class.
  std::shared_ptr<IScreen> make() const;

  // The class of T, made without arguments; the first call names it.
  template <class T>
  static const ScreenClass* of(const char* name);
  // A class whose instances `factory` makes: classes that differ only in what they are made with
  // (the message popups) are one C++ class and one entry each.
  static const ScreenClass* define(std::string name, Factory factory);
  // Every class the registries made, in the order they were made.
  static std::vector<const ScreenClass*>& registered();

 private:
  ScreenClass(std::string n, Factory f) : name(std::move(n)), _factory(std::move(f)) {}
  Factory _factory;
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

template <class T>
const ScreenClass* ScreenClass::of(const char* name) {
  static const ScreenClass* c = define(name, [] { return std::make_shared<T>(); });
  return c;
}
