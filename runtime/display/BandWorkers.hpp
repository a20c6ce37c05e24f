#pragma once
#include <functional>
#include <memory>

namespace rt {

// The CPUs this process may run on (what taskset and cgroups leave it), at least 1.
int usableCpus();

// Threads that draw bands of a picture at once: one fewer than the CPUs the process may use, the
// caller's thread being the last. Started on first need.
class BandWorkers {
 public:
  static BandWorkers& instance();

  // The threads a run spreads over, the caller's included.
  int threads() const { return _threads; }
  // fn(i) for every i in [0, count), spread over the workers and the caller (which takes the next
  // one free, so that slow bands do not hold the others up); returns when all are done, rethrowing
  // the first exception one threw. Calls from several threads take turns.
  void run(int count, const std::function<void(int)>& fn);

  explicit BandWorkers(int threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

 private:
  struct Impl;
  int _threads;
  std::unique_ptr<Impl> _impl;
};

}  // namespace rt
