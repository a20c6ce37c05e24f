#pragma once
#include <functional>
#include <string>

// Which parts a span's text shows.
struct TimeFormat {
  bool hrs;
  bool min;
  bool sec;
  bool ms;
};

// Texts of spans and moments, and the wall clock that countdowns read.
class TimeUtil {
 public:
  static constexpr TimeFormat hoursTimeFormat{true, true, true, false};
  static constexpr TimeFormat minutesTimeFormat{false, true, true, false};

  // A span in milliseconds (not negative; a negative one reads as 0): HH:MM:SS, or MM:SS (minutes
  // within the hour) with the minutes format. Hours are not capped: 100 hours read 100:00:00.
  static std::string timeParse(double time, bool isMinTimeFormat = false);

  // 9999-12-31 23:59:59.999 UTC: the latest moment a text shows; later ones read as it.
  static constexpr double LATEST_TIME = 253402300799999.0;

  // A moment (milliseconds since 1970-01-01 UTC) in local time: "3/7/2017" and "1:07pm".
  static std::string dateText(double time);
  static std::string clockText(double time);

  // Milliseconds since 1970-01-01 UTC.
  using Clock = std::function<double()>;
  static double now();
  // Replaces the clock (an empty one restores the system's) and returns the one it replaced, so
  // that a run under a virtual clock can count down with it.
  static Clock setClock(Clock clock);
};
