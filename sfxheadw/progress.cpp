// Counting decoded bytes for the meter, and the per-entry status text.
#include "sfxheadw/progress.h"
#include "common/fileid.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/bxui.h"
#include "resources/bxstring_ids.h"

void meter_progress(uint32_t count) {
    ExtractState& s = g_state;
    s.bytes_processed = uint32_t(s.bytes_processed + count);
    // Redraws only after at least 0x10000 more bytes since the last redraw; smaller counts just
    // accumulate.
    if (uint32_t(s.bytes_processed) < uint32_t(s.bytes_at_meter + 0x10000u)) return;
    s.bytes_at_meter = s.bytes_processed;
    if (s.header->flags & SFXF_HIDDEN) return;
    uint32_t total = s.header->total_size;
    uint32_t done = uint32_t(s.bytes_processed);
    bool move = s.meter_visible && total != 0;
    uint32_t position = 0;
    // Percent of total; for totals of 100 or more it divides by total / 100 first, so done * 100
    // cannot overflow, e.g. 250000 of 1000000 gives 250000 / 10000 = 25.
    if (move) position = total < 100 ? done * 100 / total : done / (total / 100);
    bx_ui_meter(move, uint16_t(position));
}

CBxString progress_text(int32_t capacity) {
    CBxString name = fileid_file_name_part(g_state.entry_path);
    CBxString text = CBxString::format_id(IDS_UNZIPPING, name.text());
    // Keeps capacity - 1 units so the text and its terminator fit in capacity.
    if (text.length() > capacity - 1) text = text.substring(0, capacity - 1);
    return text;
}

void show_progress_text() {
    if (!g_state.meter_visible && !(g_state.header->flags & SFXF_HIDDEN)) bx_ui_status_text(progress_text(1660));
}
