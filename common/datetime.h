// Calendar date-times in local time, as file information reports them.
#pragma once
#include <cstdint>

// An empty date-time has year 0.
struct BxDateTime {
    uint16_t year, month, day, hour, minute, second;
};

constexpr BxDateTime kBxEmptyDateTime = {0, 0, 0, 0, 0, 0};

inline bool datetime_is_empty(const BxDateTime& t) { return t.year == 0; }

// A UTC file time as a local date-time (FileTimeToLocalFileTime, FileTimeToSystemTime).
// Zero or unconvertible: false, and *out is empty.
bool datetime_from_file_time(uint64_t utc, BxDateTime* out);
