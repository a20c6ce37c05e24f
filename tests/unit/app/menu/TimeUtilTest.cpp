/*
 * Checks how TimeUtil turns spans and moments in milliseconds into text, and how its clock can be
 * replaced. Moments are built from local calendar fields, so the expected texts hold in whatever
 * time zone the tests run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tests/unit/app/menu/LocalTime.hpp"
#include "app/base/TimeUtil.hpp"

namespace {

// Late in the minute, so that only the minute may show.
double local(int year, int month, int day, int hour, int minute) { return menu_test::local(year, month, day, hour, minute, 42, 999); }

// Parts of a second are cut off, not rounded: 59999 ms reads as 59 seconds. Hours run on past a
// day, so 360000000 ms is 100 hours, while the minutes format leaves hours out and shows 3661000
// ms as 01:01.
TEST(TimeUtil, SpansReadAsHoursMinutesAndSeconds) {
  struct Case {
    double ms;
    bool minutes;
    const char* text;
  } cases[] = {
      {0, false, "00:00:00"},
      {86399999, false, "23:59:59"},
      {61000, false, "00:01:01"},
      {59999, false, "00:00:59"},
      {3661000, true, "01:01"},
      {360000000, false, "100:00:00"},
      {360000000 + 61990, true, "01:01"},  // whole hours dropped, no hundredths
      {10 * 3600000.0 + 9 * 60000 + 7000, false, "10:09:07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeUtil::timeParse(c.ms, c.minutes), c.text) << c.ms << (c.minutes ? " minutes" : " hours");
  }
  EXPECT_EQ(TimeUtil::timeParse(3661000), "01:01:01") << "the hours format by default";
}

// Hour 0 reads as 12am, hour 12 as 12pm and hour 13 as 1pm. Minutes keep their leading zero;
// hours, days and months have none.
TEST(TimeUtil, MomentsReadAsLocalDateAndTwelveHourClock) {
  struct Case {
    double time;
    const char* date;
    const char* clock;
  } cases[] = {
      {local(2017, 3, 7, 0, 5), "3/7/2017", "12:05am"},
      {local(2017, 3, 7, 12, 30), "3/7/2017", "12:30pm"},
      {local(2017, 3, 7, 13, 7), "3/7/2017", "1:07pm"},
      {local(2017, 3, 7, 11, 59), "3/7/2017", "11:59am"},
      {local(2017, 12, 31, 23, 0), "12/31/2017", "11:00pm"},
      {local(2024, 10, 1, 1, 10), "10/1/2024", "1:10am"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeUtil::dateText(c.time), c.date) << c.date << " " << c.clock;
    EXPECT_EQ(TimeUtil::clockText(c.time), c.clock) << c.date << " " << c.clock;
  }
}

// Times a damaged record or a wrong clock could bring: each reads as the nearest one the texts
// can show, with no overflow on the way.
TEST(TimeUtil, TimesOutsideTheCalendarReadAsItsEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  // LATEST_TIME + 1 tests the edge itself, the other two values lie far beyond it.
  for (double huge : {1e300, inf, TimeUtil::LATEST_TIME + 1}) {
    EXPECT_EQ(TimeUtil::dateText(huge), TimeUtil::dateText(TimeUtil::LATEST_TIME)) << huge;
    EXPECT_EQ(TimeUtil::clockText(huge), TimeUtil::clockText(TimeUtil::LATEST_TIME)) << huge;
    EXPECT_EQ(TimeUtil::dateText(-huge), TimeUtil::dateText(-TimeUtil::LATEST_TIME)) << -huge;
  }
  EXPECT_EQ(TimeUtil::dateText(std::nan("")), TimeUtil::dateText(0));
  // A span cannot be negative, so whatever is below zero, and NaN, reads as zero.
  for (double none : {-1.0, -1e300, -inf, std::nan("")}) EXPECT_EQ(TimeUtil::timeParse(none), "00:00:00") << none;
  EXPECT_EQ(TimeUtil::timeParse(1e300), TimeUtil::timeParse(inf));
  // Endless spans stop at a limit that is a whole number of hours, so nothing remains once the
  // hours are dropped.
  EXPECT_EQ(TimeUtil::timeParse(1e300, true), "00:00");
}

TEST(TimeUtil, AnInstalledClockIsNowUntilTheSystemsIsBack) {
  // setClock hands back the clock it replaces, which is kept to be put back at the end for the
  // tests that follow.
  auto previous = TimeUtil::setClock([] { return 1234.0; });
  EXPECT_EQ(TimeUtil::now(), 1234.0);
  TimeUtil::setClock(nullptr);
  using namespace std::chrono;
  double system = static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  // The two clocks are read one after the other, so they are compared with a minute's leeway.
  EXPECT_LT(std::abs(TimeUtil::now() - system), 60000);
  TimeUtil::setClock(previous);
}

}  // namespace
