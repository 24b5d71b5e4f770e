// Method 97 for the packer.
#include "tools/bxpack/wavpackenc.h"

bool wavpack_encode(const uint8_t*, size_t, Bytes&, std::string& why) {
    why.clear();
    return false;
}
