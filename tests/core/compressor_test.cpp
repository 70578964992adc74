// GZipCompressor: the member format byte for byte, reuse of one
// object, set-up failures and storage exhaustion through the seam.
#include <gtest/gtest.h>

#include "core/gzip_compressor.h"
#include "tests/core/seam.h"
#include "tests/core/test_util.h"

using namespace coretest;

namespace {

Bytes Output(const GZipCompressor& c) {
    return c.GetLength() ? Bytes(c.GetData(), c.GetData() + c.GetLength()) : Bytes();
}

// Raw inflate of the deflate part of a member, for an independent check.
Bytes RawInflate(const unsigned char* p, size_t n, size_t* consumed) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(p);
    s.avail_in = static_cast<uInt>(n);
    Bytes out;
    unsigned char chunk[4096];
    int r;
    do {
        s.next_out = chunk;
        s.avail_out = sizeof chunk;
        r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
    } while (r == Z_OK);
    EXPECT_EQ(r, Z_STREAM_END);
    *consumed = n - s.avail_in;
    inflateEnd(&s);
    return out;
}

TEST(GZipCompressor, AbcVectorByteForByte) {
    GZipCompressor c(-1, 0);
    const Bytes abc = B("abc");
    ASSERT_TRUE(c.Compress(abc.data(), 3));
    EXPECT_EQ(Hex(Output(c)),
              "1F 8B 08 00 00 00 00 00 00 0B 4B 4C 4A 06 00 C2 41 24 35 03 00 00 00");
}

TEST(GZipCompressor, OneByte) {
    GZipCompressor c(-1, 0);
    const unsigned char x = 'x';
    ASSERT_TRUE(c.Compress(&x, 1));
    const Bytes m = Output(c);
    ASSERT_GE(m.size(), 19u);
    EXPECT_EQ(Hex(Bytes(m.end() - 4, m.end())), "01 00 00 00");
    EXPECT_EQ(m, ExpectedMember(Bytes{x}));
}

TEST(GZipCompressor, NullOrEmptyInputFails) {
    GZipCompressor c(-1, 0);
    const unsigned char x = 1;
    EXPECT_FALSE(c.Compress(nullptr, 5));
    EXPECT_EQ(c.GetLength(), 0u);
    EXPECT_FALSE(c.Compress(&x, 0));
    EXPECT_EQ(c.GetLength(), 0u);
    EXPECT_EQ(c.GetData(), nullptr);  // nothing ever appended
    // The failed calls did not touch the stream: a real call still works.
    ASSERT_TRUE(c.Compress(&x, 1));
    EXPECT_EQ(Output(c), ExpectedMember(Bytes{x}));
    // And after success a null call empties the output but keeps the block.
    const unsigned char* data = c.GetData();
    EXPECT_FALSE(c.Compress(nullptr, 1));
    EXPECT_EQ(c.GetLength(), 0u);
    EXPECT_EQ(c.GetData(), data);
}

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> Inputs() {
    return {
        {"one_zero_byte", Bytes(1, 0)},
        {"abc", B("abc")},
        {"text_1k", Text(1000)},
        {"text_64k", Text(65536)},
        {"random_5000", Random(5000)},
        {"random_200k", Random(200000, 77)},
        {"zeros_3mib", Bytes(3 * 1048576, 0)},
        {"text_1_5mib", Text(1572864, 3)},
        {"random_1_1mib", Random(1153434, 11)},  // output passes 1 MiB
    };
}

class GZipCompressorInputs : public ::testing::TestWithParam<Input> {};

TEST_P(GZipCompressorInputs, MemberEqualsZlibFramedAndDecodes) {
    const Bytes& in = GetParam().data;
    GZipCompressor c(-1, 0);
    ASSERT_TRUE(c.Compress(in.data(), static_cast<uint32_t>(in.size())));
    const Bytes m = Output(c);
    ASSERT_EQ(m, ExpectedMember(in));
    size_t used = 0;
    EXPECT_EQ(RawInflate(m.data() + 10, m.size() - 10, &used), in);
    EXPECT_EQ(used, m.size() - 18);  // the deflate data ends before the trailer
}

TEST_P(GZipCompressorInputs, SecondCompressEqualsFreshObject) {
    const Bytes& in = GetParam().data;
    const Bytes other = Text(3000, 99);
    GZipCompressor reused(-1, 0);
    ASSERT_TRUE(reused.Compress(other.data(), static_cast<uint32_t>(other.size())));
    ASSERT_TRUE(reused.Compress(in.data(), static_cast<uint32_t>(in.size())));
    GZipCompressor fresh(-1, 0);
    ASSERT_TRUE(fresh.Compress(in.data(), static_cast<uint32_t>(in.size())));
    EXPECT_EQ(Output(reused), Output(fresh));
    // A third call, after a failed one, is still the same.
    EXPECT_FALSE(reused.Compress(nullptr, 0));
    ASSERT_TRUE(reused.Compress(in.data(), static_cast<uint32_t>(in.size())));
    EXPECT_EQ(Output(reused), Output(fresh));
}

INSTANTIATE_TEST_SUITE_P(Table, GZipCompressorInputs, ::testing::ValuesIn(Inputs()),
                         [](const ::testing::TestParamInfo<Input>& i) {
                             return std::string(i.param.name);
                         });

struct LevelCase {
    const char* name;
    int level;
    int strategy;
};

class GZipCompressorLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(GZipCompressorLevels, FollowsLevelAndStrategy) {
    const LevelCase& p = GetParam();
    const Bytes in = Cat(Text(40000, 5), Random(10000, 5));
    GZipCompressor c(p.level, p.strategy);
    for (int round = 0; round < 2; ++round) {  // reset keeps level and strategy
        ASSERT_TRUE(c.Compress(in.data(), static_cast<uint32_t>(in.size())));
        Bytes want = B({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0x0B});
        want = Cat(Cat(want, RawDeflate(in, p.level, p.strategy)), Trailer(in));
        EXPECT_EQ(Output(c), want) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GZipCompressorLevels,
    ::testing::Values(LevelCase{"stored", 0, 0}, LevelCase{"fastest", 1, 0},
                      LevelCase{"best", 9, 0}, LevelCase{"filtered", 6, Z_FILTERED},
                      LevelCase{"huffman_only", -1, Z_HUFFMAN_ONLY}, LevelCase{"rle", -1, Z_RLE},
                      LevelCase{"fixed", -1, Z_FIXED}),
    [](const ::testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

TEST(GZipCompressor, InvalidLevelOrStrategyFailsEveryTime) {
    const Bytes in = B("abc");
    for (auto ls : {std::pair<int, int>{10, 0}, {-2, 0}, {-1, 99}, {-1, -1}}) {
        GZipCompressor c(ls.first, ls.second);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(c.Compress(in.data(), 3)) << ls.first << "/" << ls.second;
            EXPECT_EQ(c.GetLength(), 0u);
            EXPECT_EQ(c.GetData(), nullptr);
        }
    }
}

TEST(GZipCompressor, TotalInCountsOnlyTheCurrentInput) {
    GZipCompressor c(-1, 0);
    const Bytes a = Random(10000, 1), b = B("xy");
    ASSERT_TRUE(c.Compress(a.data(), 10000));
    ASSERT_TRUE(c.Compress(b.data(), 2));
    const Bytes m = Output(c);
    EXPECT_EQ(Hex(Bytes(m.end() - 4, m.end())), "02 00 00 00");
}

// Storage exhaustion: Compress fails with an empty buffer, wherever the
// block is refused, and the object works again afterwards.
struct SeamCase {
    const char* name;
    Bytes input;
    int allow;             // blocks granted before the seam refuses
    uint32_t minSize = 0;  // or, when set: refuse the first block of at least this size
};

// The number of blocks granted before the first one of at least minSize.
template <class Run>
int BlocksBefore(uint32_t minSize, Run run) {
    MallocSeam all(1 << 20);
    run();
    const auto& sizes = MallocSeam::Sizes();
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] >= minSize)
            return static_cast<int>(i);
    ADD_FAILURE() << "no block of " << minSize << " bytes was asked for";
    return 0;
}

// zlib's own blocks, all asked for while a fresh stream is set up and so
// before any block of the buffer.
int StreamBlocks() {
    MallocSeam all(1 << 20);
    GZipCompressor probe(-1, 0);
    EXPECT_TRUE(probe.Compress(B("abc").data(), 3));
    return static_cast<int>(MallocSeam::Sizes().size()) - 1;  // less the buffer's one block
}

class GZipCompressorSeam : public ::testing::TestWithParam<SeamCase> {};

TEST_P(GZipCompressorSeam, FailsEmptyThenRecovers) {
    const SeamCase& p = GetParam();
    const uint32_t n = static_cast<uint32_t>(p.input.size());
    GZipCompressor fresh(-1, 0);
    ASSERT_TRUE(fresh.Compress(p.input.data(), n));
    const int allow = p.minSize == 0 ? StreamBlocks() + p.allow : BlocksBefore(p.minSize, [&] {
        GZipCompressor probe(-1, 0);
        probe.Compress(p.input.data(), n);
    });
    GZipCompressor c(-1, 0);
    {
        MallocSeam seam(allow);
        EXPECT_FALSE(c.Compress(p.input.data(), n));
        EXPECT_EQ(c.GetLength(), 0u);
        EXPECT_EQ(static_cast<int>(MallocSeam::Sizes().size()), allow + 1);
        if (p.minSize == 0 && p.allow == 0) {
            EXPECT_EQ(c.GetData(), nullptr);
        }
    }
    ASSERT_TRUE(c.Compress(p.input.data(), n));
    EXPECT_EQ(Output(c), Output(fresh));
}

INSTANTIATE_TEST_SUITE_P(Table, GZipCompressorSeam,
                         ::testing::Values(SeamCase{"header_block", B("abc"), 0},
                                           SeamCase{"second_block", Random(3000, 4), 1},
                                           SeamCase{"fourth_block", Random(20000, 4), 3},
                                           SeamCase{"past_one_mib", Random(1200000, 4), 0, 2097152},
                                           SeamCase{"trailer_block", Random(1006, 8), 1}),
                         [](const ::testing::TestParamInfo<SeamCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(GZipCompressorSeam, TrailerCaseReallyFailsOnTheTrailer) {
    // Random(1006) deflates to 1011 stored-block bytes: header + data = 1021
    // bytes fit in 1024, so the block for the trailer is the one refused.
    const Bytes in = Random(1006, 8);
    const Bytes d = RawDeflate(in);
    ASSERT_LE(10 + d.size(), 1024u);
    ASSERT_GT(18 + d.size(), 1024u);
}

// zlib's own storage comes from the same seam. Refusing any one of its
// blocks fails the set-up as any zlib failure does: false, nothing held, and
// the next call sets the stream up again.
TEST(GZipCompressorSeam, RefusedZlibBlockFailsTheSetUp) {
    const Bytes in = Random(3000, 5);
    const uint32_t n = static_cast<uint32_t>(in.size());
    GZipCompressor fresh(-1, 0);
    ASSERT_TRUE(fresh.Compress(in.data(), n));
    const int zlibBlocks = StreamBlocks();
    ASSERT_GT(zlibBlocks, 0) << "zlib's storage does not go through the seam";
    for (int k = 0; k < zlibBlocks; ++k) {
        SCOPED_TRACE(k);
        GZipCompressor c(-1, 0);
        const unsigned long failures = zidav::CoreAllocFailures();
        {
            MallocSeam seam(k);
            EXPECT_FALSE(c.Compress(in.data(), n));
            EXPECT_EQ(c.GetLength(), 0u);
            EXPECT_EQ(c.GetData(), nullptr) << "no buffer block before the stream is set up";
            EXPECT_LE(static_cast<int>(MallocSeam::Sizes().size()), zlibBlocks);
        }
        EXPECT_GT(zidav::CoreAllocFailures(), failures);
        ASSERT_TRUE(c.Compress(in.data(), n));
        EXPECT_EQ(Output(c), Output(fresh));
    }
}

}  // namespace
