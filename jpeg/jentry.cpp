// Method 96 inside the engine: entry bytes from read_input_byte, output through the window.
#include <cstring>
#include "jpeg/junzip.h"
#include "sfxheadw/decio.h"

// Staged bytes are capped at 0x80000 in the window: a write that would pass the cap first hands
// what is waiting to write_output_block, then copies the new bytes after it.
int BxJIO::write(const uint8_t* source, int length) {
    if (pending + uint32_t(length) > 0x80000) flush_pending();
    if (length > 0) {
        std::memcpy(g_state.window + pending, source, size_t(length));
        pending += uint32_t(length);
    }
    return length;
}

void BxJIO::flush_pending() {
    if (pending) {
        write_output_block(g_state.window, pending);
        pending = 0;
    }
}

// Adapts read_input_byte to the reader's next callback: the byte value 0 to 255, or -1 once the
// input is exhausted.
static int engine_byte(void*) {
    uint8_t b;
    return read_input_byte(&b) ? b : -1;
}

int jpeg_decode_entry(JpegEntryReader& reader) {
    reader.next = engine_byte;
    reader.nextData = nullptr;
    BxJIO out;
    int rc = jpeg_decode_stream(reader, out);
    // Only a finished stream is flushed: first BxBIO's own buffer into the window through write,
    // then the window to the output.
    if (rc == 0) {
        out.flush_buffer();
        out.flush_pending();
    }
    return rc;
}

int jpeg_decode_method96() {
    JpegEntryReader reader;
    reader_init(reader, engine_byte, nullptr);
    // A recorded size of zero or more turns on decode_scan's check of the picture size against the
    // entry.
    reader.recordedSize = int64_t(g_entry.uncomp_size);
    return jpeg_decode_entry(reader);
}
