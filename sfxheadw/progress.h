// Progress of a run: byte counting for the meter and the per-entry status text.
#pragma once
#include <cstdint>
#include "common/CBxString.h"

void meter_progress(uint32_t count);
void show_progress_text();
// "Unzipping <name>" for the current entry, cut to fit capacity units with the terminator.
CBxString progress_text(int32_t capacity);
