// The temporary folders of a run: where they go and how a fresh one is made.
#pragma once
#include "common/CBxString.h"

// TMP, else TEMP, else the Windows folder's TEMP (created when missing); with a trailing backslash.
bool find_temp_base(CBxString* folder);
// A new folder "<base>BXSE<n>.TMP" for n = 0 to 99; false when none can be made.
bool create_temp_folder(CBxString* folder);
