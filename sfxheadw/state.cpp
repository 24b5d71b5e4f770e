// The one shared extraction state and the one per-entry record.
#include "sfxheadw/bxstate.h"

ExtractState g_state;
EntryInfo g_entry;

void sfx_marker(uint8_t out[8]) {
    // Stored shifted by one so the marker itself stands only in the header.
    static const uint8_t shifted[8] = {'K' + 1, 'R' + 1, 'V' + 1, 0x01 + 1, 's' + 1, 'f' + 1, 'x' + 1, 0x02 + 1};
    static volatile uint8_t one = 1;
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(shifted[i] - one);
}
