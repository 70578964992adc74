// One owner of a raw zlib stream, shared by both codecs.
#pragma once
#include <zlib.h>

namespace zidav {

// A z_stream record and, once set up, the zlib state behind it. zlib's
// storage comes from CoreMalloc, so it fails where the core's own does.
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

    z_stream stream;
    bool deflating = false;
};

}  // namespace zidav
