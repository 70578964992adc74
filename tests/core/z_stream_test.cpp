// The zlib stream owner shared by both codecs.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/gzip_compressor.h"
#include "core/gzip_decompressor.h"
#include "tests/core/seam.h"
#include "tests/core/test_util.h"
#include "core/z_stream.h"

namespace {

using coretest::Bytes;

Bytes Member(const Bytes& in) {
    GZipCompressor c(-1, 0);
    if (!c.Compress(in.data(), static_cast<uint32_t>(in.size())))
        return Bytes();
    return Bytes(c.GetData(), c.GetData() + c.GetLength());
}

Bytes Unpacked(const Bytes& member) {
    GZipDecompressor d;
    if (!d.Decompress(member.data(), static_cast<uint32_t>(member.size())))
        return Bytes();
    return Bytes(d.GetData(), d.GetData() + d.GetLength());
}

// A reset that cannot be done leaves no zlib state behind, so the codec sets
// the stream up afresh. zlib refuses a reset only of a stream it does not
// hold, which a codec's own stream is not after a set-up; the case that can
// be made is the stream that was ended or never set up.
TEST(ZStream, ResetOfAStreamWithoutStateFailsAndLeavesNone) {
    zidav::ZStream never;
    EXPECT_FALSE(never.Reset());
    EXPECT_EQ(never->state, nullptr);

    for (bool deflating : {true, false}) {
        SCOPED_TRACE(deflating ? "deflate" : "inflate");
        zidav::ZStream s;
        ASSERT_TRUE(deflating ? s.InitDeflate(-1, 0) : s.InitInflate());
        EXPECT_NE(s->state, nullptr);
        EXPECT_TRUE(s.Reset());
        s.End();
        EXPECT_EQ(s->state, nullptr);
        s.End();  // harmless twice
        EXPECT_FALSE(s.Reset());
        ASSERT_TRUE(deflating ? s.InitDeflate(-1, 0) : s.InitInflate());
        EXPECT_TRUE(s.Reset());
    }
}

// A refused set-up leaves no state, whether zlib refuses the parameters or
// its storage; and every block zlib took is returned when the stream ends.
TEST(ZStream, RefusedSetUpLeavesNoState) {
    zidav::ZStream s;
    EXPECT_FALSE(s.InitDeflate(10, 0));
    EXPECT_EQ(s->state, nullptr);
    EXPECT_FALSE(s.InitDeflate(-1, 99));
    EXPECT_EQ(s->state, nullptr);
    {
        coretest::MallocSeam seam(0);
        EXPECT_FALSE(s.InitDeflate(-1, 0));
        EXPECT_EQ(s->state, nullptr);
        EXPECT_FALSE(s.InitInflate());
        EXPECT_EQ(s->state, nullptr);
    }
    // Setting up again over a live stream ends the old one first (ASan sees
    // a leak otherwise).
    ASSERT_TRUE(s.InitDeflate(-1, 0));
    ASSERT_TRUE(s.InitInflate());
}

}  // namespace

namespace {

// The cache never holds more than its bounds: 16 blocks, 1 MiB.
void ExpectWithinBounds() {
    const zidav::ZBlockCacheState now = zidav::ZBlockCacheNow();
    EXPECT_LE(now.blocks, 16u);
    EXPECT_LE(now.bytes, 1024u * 1024u);
}

// zlib's blocks go back to the cache at the end of a stream and serve the
// next one; the stale contents they bring change no member, whatever was
// compressed or decompressed in them before.
TEST(ZStreamBlockCache, ReusedBlocksGiveTheSameMembers) {
    zidav::ZBlockCacheRelease();
    EXPECT_EQ(zidav::ZBlockCacheNow().blocks, 0u);
    EXPECT_EQ(zidav::ZBlockCacheNow().bytes, 0u);
    const Bytes first = coretest::Random(70000, 3);
    ASSERT_EQ(Member(first), coretest::ExpectedMember(first));
    const zidav::ZBlockCacheState warm = zidav::ZBlockCacheNow();
    EXPECT_GE(warm.blocks, 5u) << "deflate's blocks were not kept";

    const Bytes inputs[] = {coretest::Text(100000, 1), coretest::Random(5000, 2),
                            coretest::B("abc"), coretest::Text(300, 4)};
    for (int round = 0; round < 25; ++round) {
        for (const Bytes& in : inputs) {
            SCOPED_TRACE(in.size());
            const Bytes m = Member(in);
            ASSERT_EQ(m, coretest::ExpectedMember(in));
            ASSERT_EQ(Unpacked(m), in);
        }
    }
    const zidav::ZBlockCacheState after = zidav::ZBlockCacheNow();
    // Each of the 200 streams took every block from the cache.
    EXPECT_GE(after.reused - warm.reused, 100u * 5u + 100u * 1u);
    ExpectWithinBounds();
    zidav::ZBlockCacheRelease();
    EXPECT_EQ(zidav::ZBlockCacheNow().blocks, 0u);
}

// More live streams than the cache keeps: the surplus is freed (ASan reports
// a lost block) and the bounds hold.
TEST(ZStreamBlockCache, SurplusBlocksAreFreed) {
    zidav::ZBlockCacheRelease();
    {
        std::vector<std::unique_ptr<zidav::ZStream>> streams;
        for (int i = 0; i < 6; ++i) {
            streams.push_back(std::make_unique<zidav::ZStream>());
            ASSERT_TRUE(i % 2 ? streams.back()->InitInflate() : streams.back()->InitDeflate(-1, 0));
        }
    }
    EXPECT_GT(zidav::ZBlockCacheNow().blocks, 0u);
    ExpectWithinBounds();
}

// Installing a test's allocator empties the cache, so that the next stream
// asks it for every block, through the path the module's own calls take:
// refusing any one of them fails the set-up, and the blocks it gave are kept
// and handed out again as any others (the cache never stands aside).
TEST(ZStreamBlockCache, InstalledAllocatorStartsFromAnEmptyCache) {
    ASSERT_EQ(Member(coretest::B("warm")).empty(), false);
    ASSERT_GE(zidav::ZBlockCacheNow().blocks, 5u);
    size_t deflateBlocks = 0;
    {
        coretest::MallocSeam all(1000);
        EXPECT_EQ(zidav::ZBlockCacheNow().blocks, 0u);
        zidav::ZStream s;
        ASSERT_TRUE(s.InitDeflate(-1, 0));
        deflateBlocks = coretest::MallocSeam::Sizes().size();
    }
    EXPECT_EQ(deflateBlocks, 5u);
    for (size_t k = 0; k < deflateBlocks; ++k) {
        SCOPED_TRACE(k);
        const unsigned long failures = zidav::CoreAllocFailures();
        coretest::MallocSeam seam(static_cast<int>(k));
        zidav::ZStream s;
        EXPECT_FALSE(s.InitDeflate(-1, 0));
        EXPECT_EQ(s->state, nullptr);
        // The refused block was asked of the test's allocator.
        EXPECT_GT(coretest::MallocSeam::Sizes().size(), k);
        EXPECT_GT(zidav::CoreAllocFailures(), failures);
    }
    coretest::MallocSeam all(1000);
    {
        zidav::ZStream s;
        ASSERT_TRUE(s.InitDeflate(-1, 0));
    }
    const size_t asked = coretest::MallocSeam::Sizes().size();
    const unsigned long reused = zidav::ZBlockCacheNow().reused;
    {
        zidav::ZStream s;
        ASSERT_TRUE(s.InitDeflate(-1, 0));
    }
    EXPECT_EQ(coretest::MallocSeam::Sizes().size(), asked);  // all from the cache
    EXPECT_EQ(zidav::ZBlockCacheNow().reused, reused + deflateBlocks);
}

// Callers on several threads share the cache: no block is handed to two
// streams at once (their members would be corrupt), none is lost.
TEST(ZStreamBlockCache, ThreadsShareTheCache) {
    const int kThreads = 8;
    std::vector<Bytes> inputs;
    std::vector<Bytes> expected;
    for (int t = 0; t < kThreads; ++t) {
        inputs.push_back(t % 2 ? coretest::Random(20000 + 997 * t, t) : coretest::Text(60000, t));
        expected.push_back(coretest::ExpectedMember(inputs.back()));
    }
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const Bytes m = Member(inputs[t]);
                if (m != expected[t] || Unpacked(m) != inputs[t])
                    ++wrong[t];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    ExpectWithinBounds();
}

}  // namespace
