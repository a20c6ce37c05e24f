#pragma once
#include <ctime>

namespace menu_test {

// A moment given in local time, in milliseconds since 1970-01-01 UTC.
inline double local(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<double>(std::mktime(&t)) * 1000 + ms;
}

}  // namespace menu_test
