/*
 * Keeps each dispatcher's listeners in one table, in the order they were added, and delivers
 * events to them by type and phase. The dispatcher owns the table, while scoped sets hold weak
 * references to it, so they can remove their listeners without knowing whether the dispatcher
 * still exists.
 */
#include "runtime/core/Events.hpp"

#include <algorithm>

namespace rt {

struct EventDispatcher::Table {
  struct Entry {
    ListenerId id;
    std::string type;
    bool capture;
    // Shared with the snapshot in deliver, so a listener that removes itself does not destroy the
    // function that is running.
    std::shared_ptr<Listener> fn;
  };
  std::vector<Entry> entries;
  // Ids count up and are not handed out again, so removing a stale id does nothing.
  ListenerId nextId = 1;

  void remove(ListenerId id) {
    std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
  }
};

EventDispatcher::EventDispatcher() : _table(std::make_shared<Table>()) {}
EventDispatcher::~EventDispatcher() = default;

ListenerId EventDispatcher::on(const std::string& type, Listener fn, bool useCapture) {
  ListenerId id = _table->nextId++;
  _table->entries.push_back({id, type, useCapture, std::make_shared<Listener>(std::move(fn))});
  return id;
}

void EventDispatcher::off(ListenerId id) { _table->remove(id); }

bool EventDispatcher::hasListener(const std::string& type) const {
  return std::any_of(_table->entries.begin(), _table->entries.end(),
                     [&](const Table::Entry& e) { return e.type == type; });
}

void EventDispatcher::deliver(Event& e, bool capturePhase) {
  // Listeners added or removed while delivering: the ones present at the start run, unless removed.
  std::vector<std::pair<ListenerId, std::shared_ptr<Listener>>> snapshot;
  for (const auto& entry : _table->entries) {
    if (entry.type == e.type && entry.capture == capturePhase) snapshot.emplace_back(entry.id, entry.fn);
  }
  // A listener may destroy this dispatcher. The weak reference then expires and ends the loop,
  // which touches no member after this point.
  std::weak_ptr<Table> table = _table;
  e.currentTarget = this;
  for (auto& [id, fn] : snapshot) {
    auto t = table.lock();
    if (!t) return;
    bool stillThere = std::any_of(t->entries.begin(), t->entries.end(), [id = id](const Table::Entry& x) { return x.id == id; });
    if (stillThere) (*fn)(e);
  }
}

void EventDispatcher::dispatch(Event& e) {
  e.target = this;
  e.phase = EventPhase::AtTarget;
  // Listeners added with useCapture do not run here.
  deliver(e, false);
}

void Listeners::add(EventDispatcher& source, const std::string& type, Listener fn, bool useCapture) {
  _entries.push_back({source.table(), source.on(type, std::move(fn), useCapture)});
}

void Listeners::clear() {
  for (auto& e : _entries) {
    if (auto t = e.table.lock()) t->remove(e.id);
  }
  _entries.clear();
}

}  // namespace rt
