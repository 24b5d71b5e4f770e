// Decoder input and output: every decoder pulls compressed bytes through
// read_input_byte and hands decoded bytes to flush_output or write_output_block.
#pragma once
#include <cstdint>
#include "sfxheadw/bxstate.h"

// Decrypts a block just read into the input buffer, in place.
using BxDecryptHook = void (*)(uint8_t* data, uint32_t count);
extern BxDecryptHook g_decrypt_hook;
// Bytes fill_input has taken from the archive so far: what an entry read ahead can be told from it.
extern uint64_t g_archive_bytes_read;

int32_t fill_input();
[[noreturn]] void read_error(int code);
int read_input_byte_slow(uint8_t* out);

// Next compressed byte into *out; 8 on success, 0 (and the exhausted flag set)
// when the entry's data is used up. Inlined: one test and an increment.
inline int read_input_byte(uint8_t* out) {
    ExtractState& s = g_state;
    if (s.input_available > 0 && s.comp_remaining > 0) {
        --s.input_available;
        --s.comp_remaining;
        *out = *s.input_ptr++;
        return 8;
    }
    return read_input_byte_slow(out);
}

int read_input_byte_or_eof();

// Passes the staging buffer's fill on (CRC, write, progress, abort check).
void flush_output();
// The same for a decoder's own block; data non-null, count non-zero.
int write_output_block(const uint8_t* data, uint32_t count);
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
