// The traditional cipher's three keys: one definition for the stubs' decryption and the
// packer's encryption.
#pragma once
#include <cstddef>
#include <cstdint>
#include "sfxheadw/decio.h"

inline void zip_keys_update(uint32_t keys[3], uint8_t plain) {
    keys[0] = crc32_byte(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = crc32_byte(keys[2], uint8_t(keys[1] >> 24));
}

// The byte the next data byte is XORed with.
inline uint8_t zip_keys_stream(const uint32_t keys[3]) {
    uint32_t t = (keys[2] & 0xFFFF) | 2;
    return uint8_t((t * (t ^ 1)) >> 8);
}

inline void zip_keys_init(uint32_t keys[3], const char* password) {
    keys[0] = 0x12345678u;
    keys[1] = 0x23456789u;
    keys[2] = 0x34567890u;
    for (const char* p = password; *p; ++p) zip_keys_update(keys, uint8_t(*p));
}
