// Date and time: conversions to and from counts since 1970 and the ISO-8601-style text.
#include "zrk/time/date_time.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using zrk::date_time;

TEST(DateTime, RoundTripsThroughNanosecondsAndSeconds) {
  struct Case {
    date_time date;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1970, 1, 2, 0, 0, 0}, 86400},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{2000, 2, 29, 12, 0, 0}, 951825600},  // leap day of a 400-year leap year
      {{2004, 7, 9, 13, 45, 7}, 1089380707},
      {{2100, 3, 1, 0, 0, 0}, 4107542400},  // 2100 is no leap year
      {{1700, 1, 1, 0, 0, 0}, -8520336000},
  };
  for (const Case& c : cases) {
    const date_time& d = c.date;
    EXPECT_EQ(zrk::unix_seconds_from_date(d.year, d.month, d.day, d.hour, d.minute, d.seconds), c.seconds);
    EXPECT_EQ(zrk::unix_nanoseconds_from_date(d.year, d.month, d.day, d.hour, d.minute, d.seconds),
              c.seconds * 1000000000);
    EXPECT_EQ(zrk::date_from_unix_seconds(c.seconds), d);
    EXPECT_EQ(zrk::date_from_unix_nanoseconds(c.seconds * 1000000000), d);
  }
}

TEST(DateTime, NegativeNanosecondsRoundDown) {
  EXPECT_EQ(zrk::date_from_unix_nanoseconds(-1), (date_time{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(zrk::date_from_unix_nanoseconds(999999999), (date_time{1970, 1, 1, 0, 0, 0}));
}

TEST(DateTime, Iso8601Text) {
  struct Case {
    date_time date;
    const char* local;
    const char* utc;
  };
  const Case cases[] = {
      {{2004, 7, 9, 13, 45, 0}, "2004-07-09T13:45", "2004-07-09T13:45Z"},
      {{2004, 7, 9, 13, 45, 7}, "2004-07-09T13:45:07", "2004-07-09T13:45:07Z"},
      {{2004, 7, 9, 0, 0, 0}, "2004-07-09", "2004-07-09"},
      {{2004, 7, 9, 0, 0, 125}, "2004-07-09T00:00:125", "2004-07-09T00:00:125Z"},
      {{987, 1, 2, 3, 4, 5}, "0987-01-02T03:04:05", "0987-01-02T03:04:05Z"},
      {{0, 7, 9, 13, 45, 7}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zrk::format_iso8601(c.date), zrk::ustring(c.local));
    EXPECT_EQ(zrk::format_iso8601_utc(c.date), zrk::ustring(c.utc));
  }
}

// File-history dates are read from files: extreme fields must stay defined under the sanitizers,
// a decoded extreme must still be a calendar date and time, and ordinary dates must convert as usual.
TEST(DateTime, HostileFieldsDoNotOverflow) {
  constexpr auto i32max = std::numeric_limits<std::int32_t>::max();
  constexpr auto i32min = std::numeric_limits<std::int32_t>::min();
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  // The counts wrap instead of overflowing, so the same fields always give the same count.
  EXPECT_EQ(zrk::unix_nanoseconds_from_date(i32max, i32max, i32max, i32max, i32max, i64max),
            zrk::unix_nanoseconds_from_date(i32max, i32max, i32max, i32max, i32max, i64max));
  (void)zrk::unix_nanoseconds_from_date(i32min, i32min, i32min, i32min, i32min, i64min);
  (void)zrk::unix_seconds_from_date(i32max, 0, -5, 99, -99, i64min);

  const date_time decoded[] = {zrk::date_from_unix_nanoseconds(i64min), zrk::date_from_unix_nanoseconds(i64max),
                               zrk::date_from_unix_seconds(i64min), zrk::date_from_unix_seconds(i64max)};
  for (const date_time& d : decoded) {
    EXPECT_TRUE(d.month >= 1 && d.month <= 12) << d.month;
    EXPECT_TRUE(d.day >= 1 && d.day <= 31) << d.day;
    EXPECT_TRUE(d.hour >= 0 && d.hour <= 23) << d.hour;
    EXPECT_TRUE(d.minute >= 0 && d.minute <= 59) << d.minute;
    EXPECT_TRUE(d.seconds >= 0 && d.seconds <= 59) << d.seconds;
  }
  // The extremes of nanoseconds lie in 1677 and 2262.
  EXPECT_EQ(zrk::date_from_unix_nanoseconds(i64min), (date_time{1677, 9, 21, 0, 12, 43}));
  EXPECT_EQ(zrk::date_from_unix_nanoseconds(i64max), (date_time{2262, 4, 11, 23, 47, 16}));
  EXPECT_EQ(zrk::unix_seconds_from_date(2004, 7, 9, 13, 45, 7), 1089380707);
}

}  // namespace
