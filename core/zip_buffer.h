// Growable output buffer with a running CRC-32, carried by both codec objects.
#pragma once
#include <cstdint>

// A plain record: the owner empties it between calls; its block is freed
// when the buffer is destroyed. The block is never resized in place.
struct ZipBuffer {
    unsigned char* data = nullptr;  // CoreMalloc block; null until the first growth
    uint32_t length = 0;            // bytes held
    uint32_t capacity = 0;          // size of the block; 0 while there is none
    uint32_t crc = 0;               // CRC-32 of the bytes held

    ZipBuffer() = default;
    ZipBuffer(const ZipBuffer&) = delete;
    ZipBuffer& operator=(const ZipBuffer&) = delete;
    ~ZipBuffer();

    // Appends count bytes from src and extends crc. Returns count, or 0 when
    // nothing was appended: src null, count 0, a size that would pass
    // 4294967295, or no block to be had. On 0 the buffer is unchanged.
    uint32_t Append(const unsigned char* src, uint32_t count);

    // Sets length and crc to 0; the block is kept for reuse.
    void Empty() {
        length = 0;
        crc = 0;
    }
};
