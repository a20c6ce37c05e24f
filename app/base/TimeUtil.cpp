/*
 * Formats time spans and moments given in milliseconds, and supplies the current time from a
 * replaceable clock. Dates and clock times share localTime, which bounds the moment and applies
 * the local time zone. now() asks the system clock until setClock installs another.
 */
#include "app/base/TimeUtil.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace {

double systemNow() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

TimeUtil::Clock& installedClock() {
  static TimeUtil::Clock c = systemNow;
  return c;
}

std::string twoDigits(long long v) {
  std::string digits = std::to_string(v);
  if (v < 10) digits.insert(digits.begin(), '0');
  return digits;
}

std::tm localTime(double time) {
  // Whatever the moment, the conversion stays within the calendar.
  time = std::isnan(time) ? 0 : std::clamp(time, -TimeUtil::LATEST_TIME, TimeUtil::LATEST_TIME);
  // Rounded down, not toward zero, so -1 ms falls in the last second before 1970 instead of the
  // first one after.
  auto seconds = static_cast<std::time_t>(std::floor(time / 1000));
  std::tm t{};
  localtime_r(&seconds, &t);
  return t;
}

}  // namespace

std::string TimeUtil::timeParse(double time, bool isMinTimeFormat) {
  const TimeFormat& f = isMinTimeFormat ? minutesTimeFormat : hoursTimeFormat;
  // A span is not negative, and no longer than a whole number of milliseconds can hold.
  constexpr double kLongest = 9.0e18;
  auto rest = static_cast<long long>(std::isnan(time) ? 0 : std::floor(std::clamp(time, 0.0, kLongest)));
  // Each unit is taken out of what the larger ones left: 3725678 ms gives 1 h, 2 min, 5 s and 67
  // hundredths, the last 8 ms being dropped. Hours do not wrap at 24.
  long long h = rest / 3600000;
  rest -= h * 3600000;
  long long m = rest / 60000;
  rest -= m * 60000;
  long long s = rest / 1000;
  rest -= s * 1000;
  long long c = rest / 10;

  std::string hours = twoDigits(h) + ":";
  std::string minutes = twoDigits(m) + ":";
  std::string secs = twoDigits(s) + (f.ms ? ":" : "");
  std::string hundredths = twoDigits(c);
  std::string out;
  if (f.hrs) out += hours;
  if (f.min) out += minutes;
  if (f.sec) out += secs;
  if (f.ms) out += hundredths;
  return out;
}

std::string TimeUtil::dateText(double time) {
  std::tm t = localTime(time);
  return std::to_string(t.tm_mon + 1) + "/" + std::to_string(t.tm_mday) + "/" + std::to_string(t.tm_year + 1900);
}

std::string TimeUtil::clockText(double time) {
  std::tm t = localTime(time);
  // Hours 0 and 12 both show as 12, so 0:05 is "12:05am" and 13:05 is "1:05pm".
  int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  return std::to_string(hour) + ":" + twoDigits(t.tm_min) + (t.tm_hour < 12 ? "am" : "pm");
}

double TimeUtil::now() { return installedClock()(); }

TimeUtil::Clock TimeUtil::setClock(Clock c) {
  Clock previous = std::move(installedClock());
  // An empty clock brings the system's back, so now() has one to call.
  installedClock() = c ? std::move(c) : Clock(systemNow);
  return previous;
}
