// File wrappers: an output stream record and raw read handles over the platform
// layer. They report failures by their results and never show messages.
#pragma once
#include <cstdint>
#include <cstddef>
#include "common/BxWin32.h"
#include "common/CBxString.h"

// Set at start-up from the platform flags: paths go to the ANSI form of
// CreateFile, converted to the ANSI code page.
extern bool g_use_ansi_file_calls;

struct BxStream {
    bx_handle handle;
    int32_t status;
    uint32_t last_error;
};

// mode: "rb", "wb", "r+b", "w+b" or "w+bx" (only a new file); hint 1 sequential, 2 random access.
BxStream* open_stream(const CBxString& path, const char* mode, int hint);
size_t write_stream(const void* buffer, size_t element_size, size_t count, BxStream* stream);
int close_stream(BxStream* stream);

// flags: 0 or including 0x8000; 0x20 sequential, else 0x10 random. sharing: 0, 0x20 read, 0x40 read+write.
bx_handle open_read_handle(const CBxString& path, int flags, int sharing);
int32_t read_handle(bx_handle handle, void* buffer, uint32_t count);
int64_t seek_handle(bx_handle handle, int64_t distance, int origin);
int close_handle(bx_handle handle);
