// Decoding the DOS date and time fields that ZIP archives store for each member.
#pragma once

#include <cstdint>

#include "platform/os_services.h"

namespace install {

// The local date and time that a DOS date and time stand for. Pure: `now` supplies what a
// field that cannot be formed falls back to.
//   date: bits 15-9 year since 1980, 8-5 month, 4-0 day
//   time: bits 15-11 hour, 10-5 minute, 4-0 seconds halved
// A month of 0 counts as 1 and one above 12 as 12; a day of 0 counts as 1 and a day past
// the month's end as its last day. A date that still cannot be formed becomes the date of
// `now`; a time that cannot be formed (hour above 23, minute or second above 59) becomes
// the time of day of `now`.
platform::CivilTime DecodeDosTime(uint16_t date, uint16_t time, const platform::CivilTime& now);

}  // namespace install
