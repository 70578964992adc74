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

    // Makes room for need bytes in all, in one growth to the capacity the
    // growth rule gives for need, copying the bytes held. True when the room
    // is there; false, buffer unchanged, for a size past 32 bits or no block.
    // For an owner that knows its size in advance, or grows geometrically.
    bool Reserve(uint32_t need);

    // For a writer that fills the block in place: where the next byte goes,
    // and how many fit before the block must grow.
    unsigned char* End() const { return data + length; }
    uint32_t Room() const { return capacity - length; }
    // Counts count bytes written at End() as held and extends crc over them.
    void Commit(uint32_t count);
    // As Commit, for an owner whose checksum is that of something else (the
    // gzip writer's is the input's): crc is left as it was, and no longer
    // describes the bytes held until the buffer is emptied.
    void CommitUnsummed(uint32_t count) { length += count; }

    // Sets length and crc to 0; the block is kept for reuse.
    void Empty() {
        length = 0;
        crc = 0;
    }
};
