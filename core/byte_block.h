// Output gathered in one block from malloc that doubles as it grows: the
// whole-buffer answers of libzidav and of the Python package.
#pragma once
#include <cstddef>

#include "core/stream_reader.h"

namespace zidav {

class ByteBlock : public ByteSink {
public:
    ByteBlock() noexcept = default;
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;
    ~ByteBlock();

    // False, keeping what was taken, when the block cannot grow.
    bool Write(const unsigned char* bytes, size_t count) override;
    unsigned char* Room(size_t* size) override;
    // Room for count bytes in all, taken at once; a block that cannot get it
    // stays as it is (and grows by doubling as it is written).
    void Reserve(size_t count) noexcept;

    const unsigned char* data() const { return block; }
    size_t size() const { return length; }
    // Hands the block (null when nothing was written) to the caller, who
    // frees it with free(); room reserved beyond the bytes is given back.
    unsigned char* release() noexcept;

private:
    unsigned char* block = nullptr;
    size_t length = 0;
    size_t capacity = 0;
};

}  // namespace zidav
