// One owner of a raw zlib stream, shared by both codecs.
#include "core/z_stream.h"

#include <cstring>

#include "core/core_alloc.h"
#include "platform/zidav_threads.h"

namespace zidav {
namespace {
// Raw streams: negative window bits drop the zlib wrapper.
const int kWindowBits = -15;
const int kMemLevel = 8;

// Room for three deflate streams' blocks and an inflate stream's, which
// covers callers on a few threads at once; a block past the bounds is freed.
const std::size_t kCacheBlocks = 16;
const std::size_t kCacheBytes = 1024 * 1024;

// zlib's freed blocks, by exact size, for the next stream on any thread.
// zlib relies on nothing in a new block (the run-time malloc promises
// nothing either) and clears what must start cleared, such as the hash
// heads, at every set-up and reset; so a block goes out as it was left.
// The blocks are freed when the module unloads (at process exit natively);
// no call runs then, so the destructor takes no lock, and a stream ended
// after it (by another static object) frees its blocks straight away.
// The lock is one that cannot fail: a first lock that needs storage would
// turn a caller's failed request into the end of its process.
class BlockCache {
public:
    BlockCache() = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() {
        closed = true;
        ReleaseHeld();
    }

    // A held block of exactly size bytes, or null.
    void* Take(std::size_t size) noexcept {
        if (closed)
            return nullptr;
        StaticLockHold hold(lock);
        for (std::size_t i = count; i-- > 0;) {
            if (held[i].size != size)
                continue;
            void* block = held[i].address;
            held[i] = held[--count];
            bytes -= size;
            ++reused;
            return block;
        }
        return nullptr;
    }

    // Keeps the block; false, keeping nothing, when that would pass a bound.
    bool Keep(void* block, std::size_t size) noexcept {
        if (closed)
            return false;
        StaticLockHold hold(lock);
        if (count == kCacheBlocks || size > kCacheBytes - bytes)
            return false;
        held[count++] = {block, size};
        bytes += size;
        return true;
    }

    ZBlockCacheState Now() noexcept {
        StaticLockHold hold(lock);
        return {count, bytes, reused};
    }

    void Release() noexcept {
        StaticLockHold hold(lock);
        ReleaseHeld();
    }

private:
    struct Held {
        void* address;
        std::size_t size;
    };
    void ReleaseHeld() noexcept {
        while (count != 0)
            CoreFree(held[--count].address);
        bytes = 0;
    }

    StaticLock lock;
    Held held[kCacheBlocks] = {};
    std::size_t count = 0;
    std::size_t bytes = 0;
    unsigned long reused = 0;
    bool closed = false;
};

BlockCache g_blocks;
}  // namespace

ZBlockCacheState ZBlockCacheNow() noexcept {
    return g_blocks.Now();
}

void ZBlockCacheRelease() noexcept {
    g_blocks.Release();
}

voidpf ZStream::Alloc(voidpf opaque, uInt items, uInt size) noexcept {
    if (size != 0 && items > static_cast<uInt>(-1) / size)
        return Z_NULL;
    const std::size_t bytes = static_cast<std::size_t>(items) * size;
    Block* entry = nullptr;
    for (Block& b : static_cast<ZStream*>(opaque)->blocks) {
        if (b.address == nullptr) {
            entry = &b;
            break;
        }
    }
    void* block = entry != nullptr ? g_blocks.Take(bytes) : nullptr;
    if (block == nullptr)
        block = CoreMalloc(bytes);
    if (block != nullptr && entry != nullptr)
        *entry = {block, bytes};
    return block;
}

void ZStream::Free(voidpf opaque, voidpf address) noexcept {
    for (Block& b : static_cast<ZStream*>(opaque)->blocks) {
        if (b.address != address || address == nullptr)
            continue;
        b.address = nullptr;
        if (g_blocks.Keep(address, b.size))
            return;
        break;
    }
    CoreFree(address);
}

ZStream::ZStream() noexcept {
    std::memset(&stream, 0, sizeof stream);
}

void ZStream::Prepare() noexcept {
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = &ZStream::Alloc;
    stream.zfree = &ZStream::Free;
    stream.opaque = this;
}

bool ZStream::InitDeflate(int level, int strategy) noexcept {
    End();
    Prepare();
    deflating = true;
    if (deflateInit2(&stream, level, Z_DEFLATED, kWindowBits, kMemLevel, strategy) == Z_OK)
        return true;
    End();
    return false;
}

bool ZStream::InitInflate() noexcept {
    End();
    Prepare();
    deflating = false;
    if (inflateInit2(&stream, kWindowBits) == Z_OK)
        return true;
    End();
    return false;
}

bool ZStream::Reset() noexcept {
    if (stream.state != Z_NULL &&
        (deflating ? deflateReset(&stream) : inflateReset(&stream)) == Z_OK)
        return true;
    End();
    return false;
}

void ZStream::End() noexcept {
    if (stream.state == Z_NULL)
        return;
    if (deflating)
        deflateEnd(&stream);
    else
        inflateEnd(&stream);
    // zlib clears state itself; a failed end must not leave it to be ended twice.
    stream.state = Z_NULL;
}

}  // namespace zidav
