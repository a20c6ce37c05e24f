/*
 * Sends each log line to one replaceable sink, or to stderr while none is set. One mutex guards
 * both the swap and the call, so a sink must not itself log or replace the sink.
 */
#include "runtime/core/Log.hpp"

#include <iostream>
#include <mutex>

namespace rt {
namespace {
std::mutex sinkMutex;
// Built on first use, so code that logs during static initialisation finds it ready.
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void logLine(const std::string& line) {
  std::lock_guard lock(sinkMutex);
  if (sink()) {
    sink()(line);
  } else {
    std::cerr << line << '\n';
  }
}

LogSink setLogSink(LogSink next) {
  std::lock_guard lock(sinkMutex);
  LogSink previous = std::move(sink());
  sink() = std::move(next);
  return previous;
}

LogCapture::LogCapture() {
  _previous = setLogSink([this](const std::string& line) { _lines.push_back(line); });
}

LogCapture::~LogCapture() { setLogSink(std::move(_previous)); }

bool LogCapture::contains(const std::string& fragment) const {
  for (const auto& l : _lines) {
    if (l.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace rt
