// Decoder input and output: the one way compressed bytes reach a decoder and decoded
// bytes leave it. Input is the current entry's data (or a block of memory), read ahead
// in blocks and decrypted in place; output is staged in blocks and passed to a sink,
// by default the entry's file. The cursor fields of ExtractState are this module's alone.
#pragma once
#include <cstdint>
#include "sfxheadw/bxstate.h"

// Decrypts a block just read into the input buffer, in place.
using BxDecryptHook = void (*)(uint8_t* data, uint32_t count);
extern BxDecryptHook g_decrypt_hook;

// ---- input ----

// The next n bytes of the archive are the current entry's data; nothing is buffered.
void input_start(int64_t n);
// The data is a block of memory instead, handed out at most `block` bytes per refill
// (the configuration block; tests choose small refills).
void input_from_memory(const uint8_t* data, uint32_t n, uint32_t block = kIoBlock);
// The last n bytes of the data are not the decoder's (an authentication code). Called
// before anything of the data is read.
void input_withhold(uint32_t n);
// n bytes still in the archive were stepped over by seeking.
void input_skipped(int64_t n);
// Bytes the decoder has still to take, buffered or not.
int64_t input_remaining();
// Reads and discards the rest of the data; the decryption hook still sees every byte.
void input_drain();
// Runs step over the bytes buffered but not yet taken: a cipher's set-up reads its
// header with the hook off, and the data behind it came in with the same block.
void input_decrypt_buffered(BxDecryptHook step);

int read_input_byte_slow(uint8_t* out);

// Next compressed byte into *out; 8 on success, 0 (and the exhausted flag set)
// when the entry's data is used up. Inlined: one test and an increment.
inline int read_input_byte(uint8_t* out) {
    ExtractState& s = g_state;
    if (s.input_available > 0) {
        --s.input_available;
        *out = *s.input_ptr++;
        return 8;
    }
    return read_input_byte_slow(out);
}

// Set once a byte was asked for after the data had been used up.
inline bool input_exhausted() { return g_state.input_exhausted; }

struct BxInputSpan {
    const uint8_t* data;
    uint32_t size;
};

// What is buffered and not yet taken, without refilling; may be empty.
inline BxInputSpan input_buffered() { return {g_state.input_ptr, g_state.input_available}; }
// Takes n bytes of what input_buffered or input_span showed.
inline void input_consume(uint32_t n) {
    g_state.input_ptr += n;
    g_state.input_available -= n;
}
BxInputSpan input_refill();
// What is buffered, refilling first when nothing is: empty only at the end of the data
// (the exhausted flag is then set).
inline BxInputSpan input_span() {
    if (g_state.input_available > 0) return input_buffered();
    return input_refill();
}
// Up to n bytes into dest; fewer only at the end of the data.
uint32_t input_take(uint8_t* dest, uint32_t n);

// ---- output ----

// Where output goes once staged: the entry's file (CRC-32, progress, the user's abort)
// when null, else the function with its context.
using BxOutputSink = void (*)(void* context, const uint8_t* data, uint32_t count);
// Begins an output: nothing staged or written, the CRC-32 preset.
void output_start(BxOutputSink sink = nullptr, void* context = nullptr);
// Appends to the staging buffer, passing it on each time it holds exactly kIoBlock bytes.
void output_put(const uint8_t* data, uint32_t count);
// Passes on what is staged.
void output_finish();
// Passes on a decoder's own block at once; data non-null, count non-zero.
int write_output_block(const uint8_t* data, uint32_t count);

// A sink into a fixed block of memory; overflow is called when more than capacity
// bytes arrive, and those are dropped.
struct BxMemorySink {
    uint8_t* data;
    uint32_t capacity;
    uint32_t length;
    void (*overflow)();
};
void memory_sink(void* sink, const uint8_t* data, uint32_t count);

[[noreturn]] void read_error(int code);
void check_write(uint32_t written, uint32_t expected);
// The entry's output grew past, or ended short of, its recorded size.
[[noreturn]] void fail_size_mismatch(uint64_t written);
bool pump_and_check_abort();
[[noreturn]] void report_decoder_error(int status, int operation_string_id);

void crc32_init();
// CRC-32 (reflected 0xEDB88320) over a block, continuing from crc.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n);

// Makes sure disk n (0: the last) of a spanned set is in the drive and reopens the archive on it.
void prompt_for_disk(uint16_t n, bool volumes_exe);
// Lets a host put the wanted disk (0: the last) in the drive before the user is asked;
// true when it did. Null in the stubs.
extern bool (*g_insert_disk)(uint16_t wanted);
uint16_t read_volume_number(const CBxString& root);
