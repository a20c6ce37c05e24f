#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rt {

class EventDispatcher;

enum class EventPhase { Capturing = 1, AtTarget = 2, Bubbling = 3 };

// One event type for every source: pointer, gesture, status, focus, keyboard, frame.
struct Event {
  explicit Event(std::string t, bool bubbles = false) : type(std::move(t)), bubbles(bubbles) {}

  std::string type;
  bool bubbles = false;
  EventPhase phase = EventPhase::AtTarget;
  EventDispatcher* target = nullptr;
  EventDispatcher* currentTarget = nullptr;

  // Pointer: stage coordinates and the pointer's id; gesture: pan offsets or zoom factors.
  double stageX = 0, stageY = 0;
  int pointerId = 0;
  double offsetX = 0, offsetY = 0;
  double scaleX = 1, scaleY = 1;
  // Status events of services ("ready", "encoded", "granted", ...) and other text payloads.
  std::string code;
  std::string level;

  void stopPropagation() { _stopped = true; }
  bool propagationStopped() const { return _stopped; }

 private:
  bool _stopped = false;
};

using ListenerId = std::uint64_t;
using Listener = std::function<void(Event&)>;

// Holds listeners by type. Listener tables are shared so that scoped sets can outlive a dispatcher.
class EventDispatcher {
 public:
  EventDispatcher();
  virtual ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  ListenerId on(const std::string& type, Listener fn, bool useCapture = false);
  void off(ListenerId id);
  bool hasListener(const std::string& type) const;

  // Delivers at this object only (no propagation). Display nodes override dispatch with the
  // capture/target/bubble walk.
  virtual void dispatch(Event& e);
  void dispatch(const std::string& type) {
    Event e(type);
    dispatch(e);
  }

  // Calls the listeners of e.type registered for the given phase here.
  void deliver(Event& e, bool capturePhase);

  struct Table;
  std::weak_ptr<Table> table() const { return _table; }

 private:
  std::shared_ptr<Table> _table;
};

// A scoped set of listeners: clear() or destruction removes every one it added.
class Listeners {
 public:
  Listeners() = default;
  ~Listeners() { clear(); }
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  void add(EventDispatcher& source, const std::string& type, Listener fn, bool useCapture = false);
  void clear();
  std::size_t size() const { return _entries.size(); }

 private:
  struct Entry {
    std::weak_ptr<EventDispatcher::Table> table;
    ListenerId id;
  };
  std::vector<Entry> _entries;
};

}  // namespace rt
