// A growable output block.
#include "core/byte_block.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zidav {

ByteBlock::~ByteBlock() {
    std::free(block);
}

unsigned char* ByteBlock::Room(size_t* size) {
    *size = capacity - length;
    return block != nullptr ? block + length : nullptr;
}

bool ByteBlock::Write(const unsigned char* bytes, size_t count) {
    // Bytes already at the tail Room handed out only need counting; growth in between may move the
    // block and leave that pointer stale.
    if (block != nullptr && bytes == block + length && count <= capacity - length) {
        length += count;  // decoded in place, in Room
        return true;
    }
    if (count > capacity - length) {
        size_t grown = capacity < 4096 ? 4096 : capacity;
        // With length 4000 and count 5000, 4096 leaves 96 and 8192 leaves 4192, so 16384 is taken.
        while (grown - length < count) {
            if (grown > SIZE_MAX / 2)
                return false;
            grown *= 2;
        }
        // Kept apart from block, which stays valid and owned when realloc fails.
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

void ByteBlock::Reserve(size_t count) noexcept {
    if (count <= capacity)
        return;
    void* larger = std::realloc(block, count);
    if (larger == nullptr)
        return;
    block = static_cast<unsigned char*>(larger);
    capacity = count;
}

unsigned char* ByteBlock::release() noexcept {
    // Shrinks only when over an eighth is spare: at capacity 4096, a length below 3584. Length 0
    // is excluded because realloc to size 0 may free the block.
    if (length != 0 && capacity - length > capacity / 8) {
        void* fitted = std::realloc(block, length);
        if (fitted != nullptr)
            block = static_cast<unsigned char*>(fitted);
    }
    unsigned char* taken = block;
    // Keeps the destructor from freeing what the caller now owns.
    block = nullptr;
    length = 0;
    capacity = 0;
    return taken;
}

}  // namespace zidav
