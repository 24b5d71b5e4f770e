// Growable byte buffer, and the two services that fill a string through one.
#pragma once
#include <cstdint>
#include "common/CBxString.h"

class CBxBuffer {
public:
    CBxBuffer();
    ~CBxBuffer();
    CBxBuffer(const CBxBuffer&) = delete;
    CBxBuffer& operator=(const CBxBuffer&) = delete;

    // Sets the used size. mode 0 keeps the contents, 1 zero-fills the whole block,
    // 2 leaves them undefined; a new block is allocated only when the capacity is short.
    void resize(uint32_t size, int mode);

    uint8_t* data() { return data_; }
    bxchar* chars() { return reinterpret_cast<bxchar*>(data_); }
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }

private:
    uint8_t* data_;
    uint32_t size_;
    uint32_t capacity_;
};

// The Windows folder (GetWindowsDirectoryW).
CBxString bx_windows_folder();
// The value of an environment variable into *value (empty when unset); returns
// the value's length + 1, or 1 when the variable is not set.
uint32_t bx_environment_value(const bxchar* name, CBxString* value);
