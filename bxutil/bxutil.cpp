#include "bxutil/bxutil.h"
#include <cstring>
#include "sfxheadw/bxerror.h"

bool g_use_ansi_file_calls = false;

namespace {

bx_handle create_file(const CBxString& path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags) {
    if (g_use_ansi_file_calls) return bxw_create_file_ansi(path.to_narrow(), access, share, creation, flags);
    return bxw_create_file(path.text(), access, share, creation, flags);
}

}  // namespace

BxStream* open_stream(const CBxString& path, const char* mode, int hint) {
    uint32_t access, share, creation;
    if (std::strcmp(mode, "rb") == 0) {
        access = BX_GENERIC_READ;
        share = BX_FILE_SHARE_READ;
        creation = BX_OPEN_EXISTING;
    } else if (std::strcmp(mode, "wb") == 0) {
        access = BX_GENERIC_WRITE;
        share = 0;
        creation = BX_CREATE_ALWAYS;
    } else if (std::strcmp(mode, "r+b") == 0) {
        access = BX_GENERIC_READ | BX_GENERIC_WRITE;
        share = 0;
        creation = BX_OPEN_EXISTING;
    } else if (std::strcmp(mode, "w+b") == 0) {
        access = BX_GENERIC_READ | BX_GENERIC_WRITE;
        share = 0;
        creation = BX_CREATE_ALWAYS;
    } else {
        internal_error("bxutil", 109);
    }
    uint32_t flags = BX_FILE_ATTRIBUTE_NORMAL;
    if (hint == 1) flags |= BX_FILE_FLAG_SEQUENTIAL_SCAN;
    else if (hint == 2) flags |= BX_FILE_FLAG_RANDOM_ACCESS;
    const bx_handle h = create_file(path, access, share, creation, flags);
    if (h == BX_INVALID_HANDLE) return nullptr;
    BxStream* stream = new BxStream;
    stream->handle = h;
    stream->status = 0;
    stream->last_error = 0;
    return stream;
}

size_t write_stream(const void* buffer, size_t element_size, size_t count, BxStream* stream) {
    stream->status = 0;
    stream->last_error = 0;
    const size_t total = element_size * count;
    uint32_t done = 0;
    if (bxw_write_file(stream->handle, buffer, static_cast<uint32_t>(total), &done) && done == total) return count;
    stream->last_error = bxw_get_last_error();
    return element_size ? done / element_size : 0;
}

int close_stream(BxStream* stream) {
    const bool ok = bxw_close_handle(stream->handle);
    delete stream;
    return ok ? 0 : -1;
}

bx_handle open_read_handle(const CBxString& path, int flags, int sharing) {
    if (flags != 0 && !(flags & 0x8000)) internal_error("bxutil", 358);
    uint32_t attributes = 0;
    if (flags & 0x20) attributes = BX_FILE_FLAG_SEQUENTIAL_SCAN;
    else if (flags & 0x10) attributes = BX_FILE_FLAG_RANDOM_ACCESS;
    uint32_t share;
    switch (sharing) {
    case 0: share = 0; break;
    case 0x20: share = BX_FILE_SHARE_READ; break;
    case 0x40: share = BX_FILE_SHARE_READ | BX_FILE_SHARE_WRITE; break;
    default: internal_error("bxutil", 367);
    }
    return create_file(path, BX_GENERIC_READ, share, BX_OPEN_EXISTING, attributes);
}

int32_t read_handle(bx_handle handle, void* buffer, uint32_t count) {
    uint32_t done = 0;
    if (!bxw_read_file(handle, buffer, count, &done)) return -1;
    return static_cast<int32_t>(done);
}

int64_t seek_handle(bx_handle handle, int64_t distance, int origin) { return bxw_seek(handle, distance, origin); }

int close_handle(bx_handle handle) { return bxw_close_handle(handle) ? 0 : -1; }
