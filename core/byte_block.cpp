// A growable output block.
#include "core/byte_block.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zidav {

ByteBlock::~ByteBlock() {
    std::free(block);
}

bool ByteBlock::Write(const unsigned char* bytes, size_t count) {
    if (count > capacity - length) {
        size_t grown = capacity < 4096 ? 4096 : capacity;
        while (grown - length < count) {
            if (grown > SIZE_MAX / 2)
                return false;
            grown *= 2;
        }
        void* larger = std::realloc(block, grown);
        if (larger == nullptr)
            return false;
        block = static_cast<unsigned char*>(larger);
        capacity = grown;
    }
    if (count != 0)
        std::memcpy(block + length, bytes, count);
    length += count;
    return true;
}

unsigned char* ByteBlock::release() noexcept {
    unsigned char* taken = block;
    block = nullptr;
    length = 0;
    capacity = 0;
    return taken;
}

}  // namespace zidav
