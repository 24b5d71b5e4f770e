// Core of the string library: code-page conversions, resource loading and the
// printf-style formatter behind CBxString.
#pragma once
#include <cstdarg>
#include <cstdint>
#include "common/CBxString.h"

// Platform code page for a selector (BXCP_OEM, BXCP_ANSI, BXCP_UTF8).
uint32_t bx_codepage_of(int selector);

// Narrow text to a new[]-allocated, zero-terminated UTF-16 text; bytes -1 means
// up to the terminator. *length receives the unit count.
bxchar* bx_widen(const char* narrow, int32_t bytes, int selector, int32_t* length);

// ANSI text in one of the six rotating static buffers.
const char* bx_narrow_rotating(const bxchar* text, int32_t length);

// Owned narrow text (delete[]).
char* bx_narrow_owned(const bxchar* text, int32_t length, int selector);

// Resource text into buffer (at least kBxMaxResource + 1 units); units loaded, 0 when missing.
constexpr int32_t kBxMaxResource = 1024;
int32_t bx_load_resource(uint32_t id, bxchar* buffer);

// Formats into a new[]-allocated text; *length receives the unit count.
bxchar* bx_vformat(const bxchar* templ, va_list args, int32_t* length);

// True for a well-formed UTF-8 name with a character beyond ASCII (not with a double-byte ANSI code page).
bool name_is_utf8(const char* raw);
