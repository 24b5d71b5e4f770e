// DOS date and time fields of Zip headers.
#pragma once
#include <cstdint>

// A DOS date and time, which are local time, as a UTC file time: the way
// Windows does it (DosDateTimeToFileTime, then LocalFileTimeToFileTime, so the
// current UTC offset applies whatever the date). False for impossible fields.
bool dostime_to_file_time(uint16_t dos_date, uint16_t dos_time, uint64_t* utc);
