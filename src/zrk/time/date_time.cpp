// Calendar arithmetic for date_time; see date_time.hpp.
#include "zrk/time/date_time.hpp"

#include "zrk/format/number_text.hpp"

namespace zrk {
namespace {

constexpr std::int64_t nanoseconds_per_second = 1000000000;
constexpr std::int64_t seconds_per_day = 86400;
// Days from 0000-03-01 to 1970-01-01.
constexpr std::int64_t epoch_offset_days = 719468;

// Rounds toward negative infinity, not zero: floor_div(-1, 86400) is -1 where plain division gives
// 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

// Days since 1970-01-01 with a year that starts in March, so the leap day ends the year.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // January and February count as months 10 and 11 of the previous year. For 1970-01-01: year
  // 1969, era 4, year of era 369, day of year 306, day of era 135080, and 4 × 146097 + 135080 −
  // 719468 = 0.
  if (month <= 2) {
    year -= 1;
  }
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
  // (153 × m + 2) / 5 counts the days in the shifted months before m; m = 10 gives 306, the days
  // from March to December.
  const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - epoch_offset_days;
}

date_time civil_from_days(std::int64_t days, std::int64_t seconds_of_day) {
  days += epoch_offset_days;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t day_of_era = days - era * 146097;
  // Inverts the day count above: the three corrections remove the leap days so that dividing by
  // 365 yields the year of the era, 0 to 399.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // Moves the March-based year back to the calendar year for January and February.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  date_time result;
  result.year = static_cast<std::int32_t>(year);
  result.month = static_cast<std::int32_t>(month);
  result.day = static_cast<std::int32_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  // seconds_of_day must lie in 0 to 86399; date_from_seconds normalises it before the call.
  result.hour = static_cast<std::int32_t>(seconds_of_day / 3600);
  result.minute = static_cast<std::int32_t>(seconds_of_day / 60 % 60);
  result.seconds = seconds_of_day % 60;
  return result;
}

std::uint64_t wrapping_seconds(std::int64_t days, std::int32_t hour, std::int32_t minute, std::int64_t seconds) {
  // Unsigned arithmetic wraps modulo 2^64 where signed arithmetic would overflow; a negative day
  // count wraps too, and converting the total back gives the signed seconds.
  std::uint64_t total = static_cast<std::uint64_t>(days);
  total = total * 24 + static_cast<std::uint64_t>(static_cast<std::int64_t>(hour));
  total = total * 60 + static_cast<std::uint64_t>(static_cast<std::int64_t>(minute));
  total = total * 60 + static_cast<std::uint64_t>(seconds);
  return total;
}

ustring format_date_time(const date_time& date, bool utc) {
  // A year of 0 formats as no date at all.
  if (date.year == 0) {
    return {};
  }
  ustring text = to_dec4_text(date.year) + "-" + to_dec2_text(date.month) + "-" + to_dec2_text(date.day);
  // Exact midnight prints the date alone, and zero seconds are left out below.
  if (date.hour == 0 && date.minute == 0 && date.seconds == 0) {
    return text;
  }
  // Appended piece by piece: a literal put in front of a temporary string makes g++ 12 warn in
  // Release of an overlapping copy that cannot happen.
  text += "T";
  text += to_dec2_text(date.hour);
  text += ":";
  text += to_dec2_text(date.minute);
  if (date.seconds != 0) {
    text += ":";
    text += to_dec2_text(date.seconds);
  }
  if (utc) {
    text += "Z";
  }
  return text;
}

date_time date_from_seconds(std::int64_t seconds) {
  // The remainder keeps the dividend's sign: second -1 gives -1, corrected to 86399, with day -1
  // from floor_div.
  std::int64_t seconds_of_day = seconds % seconds_per_day;
  if (seconds_of_day < 0) {
    seconds_of_day += seconds_per_day;
  }
  return civil_from_days(floor_div(seconds, seconds_per_day), seconds_of_day);
}

}  // namespace

std::int64_t unix_nanoseconds_from_date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                        std::int32_t minute, std::int64_t seconds) {
  const std::uint64_t total = wrapping_seconds(days_from_civil(year, month, day), hour, minute, seconds);
  // The multiply also runs unsigned, so a total beyond the int64 nanosecond range wraps.
  return static_cast<std::int64_t>(total * static_cast<std::uint64_t>(nanoseconds_per_second));
}

date_time date_from_unix_nanoseconds(std::int64_t nanoseconds) {
  // Flooring drops sub-second nanoseconds, so -1 ns falls into the second before the epoch.
  return date_from_seconds(floor_div(nanoseconds, nanoseconds_per_second));
}

std::int64_t unix_seconds_from_date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                    std::int32_t minute, std::int64_t seconds) {
  return static_cast<std::int64_t>(wrapping_seconds(days_from_civil(year, month, day), hour, minute, seconds));
}

date_time date_from_unix_seconds(std::int64_t seconds) { return date_from_seconds(seconds); }

ustring format_iso8601(const date_time& date) { return format_date_time(date, false); }

ustring format_iso8601_utc(const date_time& date) { return format_date_time(date, true); }

}  // namespace zrk
