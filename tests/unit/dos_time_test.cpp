/*
 * Checks how the packed date and time words of a zip entry become a civil time, above all when
 * their fields are out of range. The rows build the words with the zip writer's `DosDate` and
 * `DosTime`, and one parameterized test passes them to `DecodeDosTime` together with a fixed
 * present time. Faults in the date and in the time are handled apart: a month or day is moved to
 * the nearest valid one, while a bad hour, minute or second replaces the whole time of day.
 */
#include "install/zip/dos_time.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tools/zipwriter/zip_writer.h"
#include "support/table_cases.h"

namespace {

using table_cases::PrintTo;

using platform::CivilTime;
using zipwriter::DosDate;
using zipwriter::DosTime;

// Neither this date nor this time of day is encoded in any row, so a value taken from it stands
// out.
constexpr CivilTime kNow{2026, 12, 15, 6, 7, 8};

struct DosTimeCase {
  const char* name;
  uint16_t date, time;
  CivilTime expected;
};

// The month is corrected before the day, whose limit depends on it: month 0 with day 31 gives
// January 31. Seconds are stored halved, so 58 is the last valid value and 62 the largest that
// fits.
const DosTimeCase kCases[] = {
    {"payload_timestamp", DosDate(2017, 10, 11), DosTime(20, 37, 54), {2017, 10, 11, 20, 37, 54}},
    {"all_zero_is_1980_start", 0, 0, {1980, 1, 1, 0, 0, 0}},
    {"last_representable", DosDate(2107, 12, 31), DosTime(23, 59, 58), {2107, 12, 31, 23, 59, 58}},
    {"month_and_day_zero", DosDate(2017, 0, 0), DosTime(1, 2, 4), {2017, 1, 1, 1, 2, 4}},
    {"month_13_is_december", DosDate(2017, 13, 5), 0, {2017, 12, 5, 0, 0, 0}},
    {"month_15_is_december", DosDate(2017, 15, 31), 0, {2017, 12, 31, 0, 0, 0}},
    {"april_31_is_april_30", DosDate(2017, 4, 31), 0, {2017, 4, 30, 0, 0, 0}},
    {"feb_29_common_year", DosDate(2019, 2, 29), 0, {2019, 2, 28, 0, 0, 0}},
    {"feb_31_leap_year", DosDate(2020, 2, 31), 0, {2020, 2, 29, 0, 0, 0}},
    {"feb_29_year_2100_not_leap", DosDate(2100, 2, 29), 0, {2100, 2, 28, 0, 0, 0}},
    {"feb_29_year_2000_leap", DosDate(2000, 2, 29), 0, {2000, 2, 29, 0, 0, 0}},
    {"month_0_day_31_is_january_31", DosDate(2017, 0, 31), 0, {2017, 1, 31, 0, 0, 0}},
    {"hour_24_takes_time_of_now", DosDate(2017, 5, 6), DosTime(24, 0, 0), {2017, 5, 6, 6, 7, 8}},
    {"hour_31_takes_time_of_now", DosDate(2017, 5, 6), DosTime(31, 10, 10), {2017, 5, 6, 6, 7, 8}},
    {"minute_60_takes_time_of_now", DosDate(2017, 5, 6), DosTime(10, 60, 0), {2017, 5, 6, 6, 7, 8}},
    {"second_60_takes_time_of_now", DosDate(2017, 5, 6), DosTime(10, 0, 60), {2017, 5, 6, 6, 7, 8}},
    {"second_62_takes_time_of_now", DosDate(2017, 5, 6), DosTime(10, 0, 62), {2017, 5, 6, 6, 7, 8}},
    {"bad_time_keeps_clamped_date", DosDate(2017, 0, 0), DosTime(25, 0, 0), {2017, 1, 1, 6, 7, 8}},
};

class DecodeDosTimeTest : public testing::TestWithParam<DosTimeCase> {};

TEST_P(DecodeDosTimeTest, Decodes) {
  const DosTimeCase& c = GetParam();
  CivilTime got = install::DecodeDosTime(c.date, c.time, kNow);
  EXPECT_EQ(got, c.expected) << got.year << "-" << got.month << "-" << got.day << " " << got.hour
                             << ":" << got.minute << ":" << got.second;
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeDosTimeTest, testing::ValuesIn(kCases),
                         table_cases::CaseName());

}  // namespace
