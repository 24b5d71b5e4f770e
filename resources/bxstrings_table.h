// Layout of the tables that tools/gen_strings.py generates; private to bx_strings.
#ifndef BX_BXSTRINGS_TABLE_H
#define BX_BXSTRINGS_TABLE_H

#include <cstddef>
#include <cstdint>

struct BxStringEntry {
    uint32_t id;
    const char16_t* text;
};

// Sorted by id.
extern const BxStringEntry bx_strings_en[];
extern const size_t bx_strings_en_count;
extern const BxStringEntry bx_strings_de[];
extern const size_t bx_strings_de_count;

#endif
