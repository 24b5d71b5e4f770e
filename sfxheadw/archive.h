// Finding and verifying the archive and the configuration inside the stub's own file.
#pragma once
#include <cstdint>
#include <cstddef>
#include "sfxheadw/bxstate.h"

void build_signatures();
void prepare_archive();
void verify_stub_crc(uint32_t n, uint32_t expected, const uint8_t marker[8]);
void read_config_block();
bool verify_entry_point();

// Splits an inflated configuration block (UTF-16LE units, zero-filled past its end)
// into the eight strings of the mode's order.
void split_config(const uint8_t* block, size_t size, uint32_t flags, BxMode mode, SfxConfig& out);
// The ANSI build (standard mode) keeps each string in storage of fixed capacity
// (bytes with the terminator); false when a string does not fit.
bool ansi_config_fits(const SfxConfig& config, const char** which = nullptr);
void release_archive();

// Offset of the first occurrence of the marker in data, or -1.
int64_t find_marker(const uint8_t* data, size_t n, const uint8_t marker[8]);
// Whether the header found by its marker at `at` in a file's first n bytes belongs to
// that file: a packed header in a Windows program whose entry point it records, before
// the archive it points to.
bool sfx_header_is_own(const uint8_t* head, size_t n, int64_t at, const SfxHeader& header);
// Unpacks a header found at data[0..57] (little-endian) into out.
void parse_sfx_header(const uint8_t* data, SfxHeader& out);
