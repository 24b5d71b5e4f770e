// The string table compiled into native builds (tools, tests), where there are no resources.
#ifndef BX_BXSTRINGS_H
#define BX_BXSTRINGS_H

#include <cstdint>

// English text of a string id, or nullptr when the table has no such id.
const char16_t* bx_builtin_string(uint32_t id);
// The same from the German table when german is non-zero.
const char16_t* bx_builtin_string_lang(uint32_t id, int german);

#endif
