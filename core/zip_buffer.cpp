// Growable output buffer with a running CRC-32.
#include "core/zip_buffer.h"

#include <cstring>
#include <zlib.h>

#include "core/core_alloc.h"
#include "core/core_block.h"

namespace {
const uint32_t kMiB = 1048576;

using Block = zidav::CoreBlock<>;

// Computes the capacity that holds need bytes under the growth rule
// (1024, doubling to 1 MiB, then 1 MiB steps). Returns 0 when it would
// pass the 32-bit range.
uint32_t GrownCapacity(uint32_t capacity, uint32_t need) {
    uint64_t cap = capacity;
    while (cap < need) {
        if (cap < 1024)
            cap += 1024;
        else if (cap <= kMiB)
            cap += cap;
        else
            cap += kMiB;
    }
    return cap > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(cap);
}
}  // namespace

ZipBuffer::~ZipBuffer() {
    zidav::CoreFree(data);
}

bool ZipBuffer::Reserve(uint32_t need) {
    if (need <= capacity)
        return true;
    const uint32_t grown = GrownCapacity(capacity, need);
    if (grown == 0)
        return false;
    Block block(static_cast<unsigned char*>(zidav::CoreMalloc(grown)));
    if (!block)
        return false;
    if (length != 0)
        std::memcpy(block.get(), data, length);
    zidav::CoreFree(data);
    data = block.release();
    capacity = grown;
    return true;
}

void ZipBuffer::Commit(uint32_t count) {
    if (count == 0)
        return;
    crc = static_cast<uint32_t>(crc32(crc, data + length, count));
    length += count;
}

uint32_t ZipBuffer::Append(const unsigned char* src, uint32_t count) {
    if (src == nullptr || count == 0)
        return 0;
    if (count > 0xFFFFFFFFu - length)
        return 0;
    const uint32_t need = length + count;
    if (!Reserve(need))
        return 0;
    crc = static_cast<uint32_t>(crc32(crc, src, count));
    std::memcpy(data + length, src, count);
    length = need;
    return count;
}
