// Broken-down dates and times, their conversion to and from counts since 1970-01-01 (proleptic
// Gregorian, no time zones) and their ISO-8601-style text. The module object's file history and
// the random seeding use them.
#pragma once

#include <cstdint>

#include "zrk/string/ustring.hpp"

namespace zrk {

// Local time or UTC, as its owner says.
struct date_time {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int64_t seconds = 0;

  friend bool operator==(const date_time&, const date_time&) = default;
};

// Dates come from files, so out-of-range fields must not make the arithmetic undefined: the
// products wrap modulo 2^64 like the plain 64-bit arithmetic they stand for.
std::int64_t unix_nanoseconds_from_date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                        std::int32_t minute, std::int64_t seconds);
date_time date_from_unix_nanoseconds(std::int64_t nanoseconds);

std::int64_t unix_seconds_from_date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                                    std::int32_t minute, std::int64_t seconds);
date_time date_from_unix_seconds(std::int64_t seconds);

// "2004-07-09T13:45", or only the date at midnight, or "" for year 0; seconds appear when not 0.
// The UTC form ends a text with a time in "Z".
ustring format_iso8601(const date_time& date);
ustring format_iso8601_utc(const date_time& date);

}  // namespace zrk
