// File times as local calendar values, through the platform layer's conversions.
#include "common/datetime.h"
#include "common/BxWin32.h"

bool datetime_from_file_time(uint64_t utc, BxDateTime* out) {
    *out = kBxEmptyDateTime;
    uint64_t local;
    BxSystemTime st;
    if (utc == 0 || !bxw_file_time_to_local_file_time(utc, &local) || !bxw_file_time_to_system_time(local, &st))
        return false;
    *out = BxDateTime{st.year, st.month, st.day, st.hour, st.minute, st.second};
    return true;
}
