// DOS date and time fields, to and from file times in local time as Zip tools write them.
#include "common/dostime.h"
#include "common/BxWin32.h"

bool dostime_to_file_time(uint16_t dos_date, uint16_t dos_time, uint64_t* utc) {
    uint64_t local;
    return bxw_dos_date_time_to_file_time(dos_date, dos_time, &local) && bxw_local_file_time_to_file_time(local, utc);
}
