#pragma once
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace rt {

using LogSink = std::function<void(const std::string&)>;

// Writes one line; the default sink is stderr.
void logLine(const std::string& line);
// Replaces the sink and returns the previous one.
LogSink setLogSink(LogSink sink);

// Joins its items with one space, as one line.
template <class... A>
void log(const A&... items) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << items, first = false), ...);
  logLine(out.str());
}

// Collects every line logged while it lives (tests).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<std::string>& lines() const { return _lines; }
  bool contains(const std::string& fragment) const;

 private:
  std::vector<std::string> _lines;
  LogSink _previous;
};

}  // namespace rt
