#include "install/zip/dos_time.h"

namespace install {
namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

}  // namespace

platform::CivilTime DecodeDosTime(uint16_t date, uint16_t time, const platform::CivilTime& now) {
  platform::CivilTime result;

  int year = 1980 + (date >> 9);
  int month = (date >> 5) & 0x0F;
  int day = date & 0x1F;
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  if (day == 0) day = 1;
  if (day > DaysInMonth(year, month)) day = DaysInMonth(year, month);
  if (IsValidDate(year, month, day)) {
    result.year = year;
    result.month = month;
    result.day = day;
  } else {
    result.year = now.year;
    result.month = now.month;
    result.day = now.day;
  }

  int hour = time >> 11;
  int minute = (time >> 5) & 0x3F;
  int second = (time & 0x1F) * 2;
  if (IsValidTime(hour, minute, second)) {
    result.hour = hour;
    result.minute = minute;
    result.second = second;
  } else {
    result.hour = now.hour;
    result.minute = now.minute;
    result.second = now.second;
  }
  return result;
}

}  // namespace install
