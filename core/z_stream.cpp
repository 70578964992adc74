// One owner of a raw zlib stream, shared by both codecs.
#include "z_stream.h"

#include <cstring>

#include "core_alloc.h"

namespace zidav {
namespace {
// Raw streams: negative window bits drop the zlib wrapper.
const int kWindowBits = -15;
const int kMemLevel = 8;

voidpf ZAlloc(voidpf, uInt items, uInt size) {
    if (size != 0 && items > static_cast<uInt>(-1) / size)
        return Z_NULL;
    return CoreMalloc(static_cast<std::size_t>(items) * size);
}

void ZFree(voidpf, voidpf block) {
    CoreFree(block);
}
}  // namespace

ZStream::ZStream() noexcept {
    std::memset(&stream, 0, sizeof stream);
}

void ZStream::Prepare() noexcept {
    std::memset(&stream, 0, sizeof stream);
    stream.zalloc = &ZAlloc;
    stream.zfree = &ZFree;
    stream.opaque = Z_NULL;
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
