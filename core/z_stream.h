// One owner of a raw zlib stream, shared by both codecs.
#pragma once
#include <zlib.h>

#include <cstddef>

namespace zidav {

// A z_stream record and, once set up, the zlib state behind it. zlib's
// storage comes from CoreMalloc, so it fails where the core's own does, by
// way of a small process-wide cache: a deflate stream takes about 256 KiB in
// a few blocks, and obtaining them afresh costs more than compressing a
// page-sized text.
// The record is neither copied nor moved: zlib's state points back at it.
class ZStream {
public:
    ZStream() noexcept;
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;
    ~ZStream() { End(); }

    // Set up a raw stream (no zlib header or trailer, 32 KiB window). On
    // false no zlib state is left behind.
    bool InitDeflate(int level, int strategy) noexcept;
    bool InitInflate() noexcept;
    // Starts a new stream with the same parameters. On false the stream has
    // been ended, so the caller sets it up afresh.
    bool Reset() noexcept;
    // Ends the stream if it holds zlib state; harmless otherwise.
    void End() noexcept;

    z_stream* get() noexcept { return &stream; }
    z_stream* operator->() noexcept { return &stream; }
    const z_stream* operator->() const noexcept { return &stream; }

private:
    // Clears the record for a set-up, with the core's allocator.
    void Prepare() noexcept;
    // zlib's allocator; opaque is the ZStream.
    static voidpf Alloc(voidpf opaque, uInt items, uInt size) noexcept;
    static void Free(voidpf opaque, voidpf address) noexcept;

    // The blocks zlib holds, with their sizes, so that each one can go back
    // to the cache when zlib frees it (zlib's free passes no size). Deflate
    // takes five, inflate two; a block that finds no entry is not cached.
    struct Block {
        void* address;
        std::size_t size;
    };
    static const int kBlocks = 6;

    z_stream stream;
    bool deflating = false;
    Block blocks[kBlocks] = {};
};

// What the cache of zlib's blocks holds now, and how many blocks it has
// handed out again since the process started; for tests.
struct ZBlockCacheState {
    std::size_t blocks;
    std::size_t bytes;
    unsigned long reused;
};
ZBlockCacheState ZBlockCacheNow() noexcept;
// Frees every block the cache holds. Module unload does this itself, and so
// does SetCoreMalloc.
void ZBlockCacheRelease() noexcept;

}  // namespace zidav
