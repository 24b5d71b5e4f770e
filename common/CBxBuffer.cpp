// CBxBuffer, and the services that grow one until a system text fits.
#include "common/CBxBuffer.h"
#include <cstring>
#include "common/bxerror.h"
#include "common/BxWin32.h"

CBxBuffer::CBxBuffer() : data_(nullptr), size_(0), capacity_(0) {}

CBxBuffer::~CBxBuffer() { delete[] data_; }

void CBxBuffer::resize(uint32_t size, int mode) {
    if (mode < 0 || mode > 2) internal_error("CBxBuffer", FATAL_BUFFER_MODE);
    if (size > capacity_) {
        uint8_t* block = new uint8_t[size];
        if (mode == 0 && size_) std::memcpy(block, data_, size_);
        if (mode == 1 && data_) std::memset(data_, 0, capacity_);
        delete[] data_;
        data_ = block;
        capacity_ = size;
    }
    if (mode == 1 && data_) std::memset(data_, 0, capacity_);
    size_ = size;
}

namespace {

// Calls a GetXxx-style service (length when it fits, else the size it needs)
// until the text fits; false when the service reports nothing.
template <typename Service>
bool fetch_text(Service service, CBxString* out, uint32_t* length) {
    CBxBuffer buffer;
    uint32_t capacity = 261;
    for (int attempt = 0; attempt < 8; ++attempt) {
        buffer.resize(capacity * sizeof(bxchar), 2);
        const uint32_t n = service(buffer.chars(), capacity);
        if (n == 0) return false;
        if (n < capacity) {
            *out = CBxString(buffer.chars(), static_cast<int32_t>(n));
            *length = n;
            return true;
        }
        capacity = n + 1;
    }
    return false;
}

}  // namespace

CBxString bx_windows_folder() {
    CBxString folder;
    uint32_t n = 0;
    fetch_text([](bxchar* b, uint32_t c) { return bxw_get_windows_directory(b, c); }, &folder, &n);
    return folder;
}

uint32_t bx_environment_value(const bxchar* name, CBxString* value) {
    uint32_t n = 0;
    *value = CBxString();
    if (!fetch_text([name](bxchar* b, uint32_t c) { return bxw_get_environment_variable(name, b, c); }, value, &n))
        return 1;
    return n + 1;
}
