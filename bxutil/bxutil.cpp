// File wrappers over the platform layer; they set a status and return, and the callers
// choose the message.
#include "bxutil/bxutil.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include "common/bxerror.h"

bool g_use_ansi_file_calls = false;

namespace {

// Read-ahead for one read handle at a time, in practice the archive: the engine reads
// each entry's headers in pieces of a few bytes and asks where it is before and after
// each skip, a system call each without it. Seeks only move the position the next read
// starts from; large reads bypass the buffer, so entry data is not copied twice. Handles
// opened for random access go without.
constexpr uint32_t kReadAhead = 64 * 1024;
constexpr uint32_t kReadDirect = kReadAhead / 4;

struct ReadAhead {
    bx_handle handle = BX_INVALID_HANDLE;
    int64_t pos = 0;       // where the caller is
    int64_t file_pos = 0;  // where the system's handle is
    int64_t start = 0;     // file offset of data[0]
    uint32_t len = 0;
    uint8_t data[kReadAhead];
};
ReadAhead g_ahead;

// A handle value the system hands out again must not find the old one's bytes.
void forget_read_ahead(bx_handle h) {
    if (g_ahead.handle != h) return;
    g_ahead.handle = BX_INVALID_HANDLE;
    g_ahead.len = 0;
}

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
    } else if (std::strcmp(mode, "w+bx") == 0) {
        // C11's exclusive mode; a link at the path is taken for the file that is there.
        access = BX_GENERIC_READ | BX_GENERIC_WRITE;
        share = 0;
        creation = BX_CREATE_NEW;
    } else {
        internal_error("bxutil", FATAL_STREAM_MODE);
    }
    uint32_t flags = creation == BX_CREATE_NEW ? BX_FILE_ATTRIBUTE_NORMAL | BX_FILE_FLAG_OPEN_REPARSE_POINT
                                               : BX_FILE_ATTRIBUTE_NORMAL;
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
    if (flags != 0 && !(flags & 0x8000)) internal_error("bxutil", FATAL_OPEN_FLAGS);
    uint32_t attributes = 0;
    if (flags & 0x20) attributes = BX_FILE_FLAG_SEQUENTIAL_SCAN;
    else if (flags & 0x10) attributes = BX_FILE_FLAG_RANDOM_ACCESS;
    uint32_t share;
    switch (sharing) {
    case 0: share = 0; break;
    case 0x20: share = BX_FILE_SHARE_READ; break;
    case 0x40: share = BX_FILE_SHARE_READ | BX_FILE_SHARE_WRITE; break;
    default: internal_error("bxutil", FATAL_OPEN_MODE);
    }
    const bx_handle h = create_file(path, BX_GENERIC_READ, share, BX_OPEN_EXISTING, attributes);
    if (h == BX_INVALID_HANDLE) return h;
    forget_read_ahead(h);
    if (!(flags & 0x10) && g_ahead.handle == BX_INVALID_HANDLE) {
        g_ahead.handle = h;
        g_ahead.pos = g_ahead.file_pos = g_ahead.start = 0;
        g_ahead.len = 0;
    }
    return h;
}

int32_t read_handle(bx_handle handle, void* buffer, uint32_t count) {
    uint32_t done = 0;
    if (handle != g_ahead.handle) {
        if (!bxw_read_file(handle, buffer, count, &done)) return -1;
        return static_cast<int32_t>(done);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    ReadAhead& a = g_ahead;
    if (a.pos >= a.start && a.pos < a.start + a.len) {
        done = static_cast<uint32_t>(std::min<int64_t>(count, a.start + a.len - a.pos));
        std::memcpy(out, a.data + (a.pos - a.start), done);
        a.pos += done;
        if (done == count) return static_cast<int32_t>(done);
    }
    if (a.file_pos != a.pos) {
        if (bxw_seek(handle, a.pos, 0) < 0) return -1;
        a.file_pos = a.pos;
    }
    const uint32_t left = count - done;
    uint32_t got = 0;
    if (left >= kReadDirect) {
        const bool ok = bxw_read_file(handle, out + done, left, &got);
        a.file_pos += got;
        a.pos = a.file_pos;
        return ok ? static_cast<int32_t>(done + got) : -1;
    }
    a.len = 0;
    const bool ok = bxw_read_file(handle, a.data, kReadAhead, &got);
    a.start = a.file_pos;
    a.file_pos += got;
    if (!ok) return -1;
    a.len = got;
    const uint32_t take = std::min(left, got);
    std::memcpy(out + done, a.data, take);
    a.pos += take;
    return static_cast<int32_t>(done + take);
}

int64_t seek_handle(bx_handle handle, int64_t distance, int origin) {
    if (handle != g_ahead.handle) return bxw_seek(handle, distance, origin);
    ReadAhead& a = g_ahead;
    if (origin == 0 || origin == 1) {
        const int64_t base = origin == 1 ? a.pos : 0;
        if (distance < -base || (distance > 0 && base > INT64_MAX - distance)) {
            bxw_set_last_error(BX_ERROR_NEGATIVE_SEEK);
            return -1;
        }
        a.pos = base + distance;
        bxw_set_last_error(0);
        return a.pos;
    }
    const int64_t r = bxw_seek(handle, distance, origin);
    if (r >= 0) a.pos = a.file_pos = r;
    return r;
}

int close_handle(bx_handle handle) {
    forget_read_ahead(handle);
    return bxw_close_handle(handle) ? 0 : -1;
}
