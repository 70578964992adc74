// ZipBuffer: growth steps, running CRC-32, refusals, 32-bit limit,
// and the storage-exhaustion path through the allocation seam.
#include <gtest/gtest.h>

#include "tests/core/seam.h"
#include "tests/core/test_util.h"
#include "core/zip_buffer.h"

using namespace coretest;

namespace {

struct GrowthCase {
    const char* name;
    std::vector<uint32_t> appends;     // counts appended one after another
    std::vector<uint32_t> capacities;  // capacity after each append
};

class ZipBufferGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ZipBufferGrowth, StepsAndCrc) {
    const GrowthCase& c = GetParam();
    ZipBuffer b;
    Bytes held;
    uint32_t seed = 1;
    for (size_t i = 0; i < c.appends.size(); ++i) {
        const Bytes chunk = Random(c.appends[i], seed++);
        ASSERT_EQ(b.Append(chunk.data(), c.appends[i]), c.appends[i]) << "append " << i;
        held = Cat(held, chunk);
        EXPECT_EQ(b.capacity, c.capacities[i]) << "append " << i;
        EXPECT_EQ(b.length, held.size());
        EXPECT_LE(b.length, b.capacity);
        EXPECT_EQ(b.crc, Crc(held)) << "append " << i;
        ASSERT_NE(b.data, nullptr);
        EXPECT_EQ(0, std::memcmp(b.data, held.data(), held.size()));
    }
}

const uint32_t kMiB = 1048576;

INSTANTIATE_TEST_SUITE_P(
    Table, ZipBufferGrowth,
    ::testing::Values(
        GrowthCase{"ten_bytes", {10}, {1024}},
        GrowthCase{"exactly_1024_then_one", {1024, 1}, {1024, 2048}},
        GrowthCase{"small_steps", {1000, 24, 1, 1023, 1}, {1024, 1024, 2048, 2048, 4096}},
        GrowthCase{"under_5k_at_once", {5000}, {8192}},
        GrowthCase{"one_mib_full_plus_one", {kMiB, 1}, {kMiB, 2 * kMiB}},
        GrowthCase{"two_mib_to_three", {2 * kMiB, 1}, {2 * kMiB, 3 * kMiB}},
        GrowthCase{"three_to_four_mib", {3 * kMiB, 1, kMiB}, {3 * kMiB, 4 * kMiB, 5 * kMiB}},
        GrowthCase{"just_over_one_mib", {kMiB + 1}, {2 * kMiB}},
        GrowthCase{"large_at_once", {5 * kMiB + 7}, {6 * kMiB}}),
    [](const ::testing::TestParamInfo<GrowthCase>& i) { return std::string(i.param.name); });

TEST(ZipBuffer, FreshIsZero) {
    ZipBuffer b;
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.crc, 0u);
}

TEST(ZipBuffer, NullOrZeroAppendChangesNothing) {
    ZipBuffer b;
    const unsigned char x[3] = {1, 2, 3};
    EXPECT_EQ(b.Append(nullptr, 5), 0u);
    EXPECT_EQ(b.Append(x, 0), 0u);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0u);
    ASSERT_EQ(b.Append(x, 3), 3u);
    const unsigned char* data = b.data;
    const uint32_t crc = b.crc;
    EXPECT_EQ(b.Append(nullptr, 1), 0u);
    EXPECT_EQ(b.Append(x, 0), 0u);
    EXPECT_EQ(b.Append(nullptr, 0), 0u);
    EXPECT_EQ(b.data, data);
    EXPECT_EQ(b.length, 3u);
    EXPECT_EQ(b.capacity, 1024u);
    EXPECT_EQ(b.crc, crc);
}

TEST(ZipBuffer, EmptyKeepsBlockAndCrcRestarts) {
    ZipBuffer b;
    const Bytes one = Random(3000, 5);
    ASSERT_EQ(b.Append(one.data(), 3000), 3000u);
    const unsigned char* data = b.data;
    b.Empty();
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.crc, 0u);
    EXPECT_EQ(b.capacity, 4096u);
    EXPECT_EQ(b.data, data);
    const Bytes two = B("abc");
    ASSERT_EQ(b.Append(two.data(), 3), 3u);
    EXPECT_EQ(b.crc, 0x352441C2u);
    EXPECT_EQ(b.data, data);  // no growth needed, block reused
}

TEST(ZipBuffer, GrowthNeverResizesInPlace) {
    // Every growth takes a new block of exactly the new capacity.
    MallocSeam seam(1000);
    ZipBuffer b;
    const Bytes chunk = Random(700);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(b.Append(chunk.data(), 700), 700u);  // 5600 bytes
    EXPECT_EQ(MallocSeam::Sizes(), (std::vector<std::size_t>{1024, 2048, 4096, 8192}));
}

// Storage exhaustion: a block that cannot be had leaves everything as it was.
TEST(ZipBufferSeam, FailedFirstBlock) {
    MallocSeam seam(0);
    ZipBuffer b;
    const Bytes x = B("abc");
    EXPECT_EQ(b.Append(x.data(), 3), 0u);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(b.crc, 0u);
    EXPECT_EQ(MallocSeam::Sizes().size(), 1u);
}

TEST(ZipBufferSeam, FailedGrowthLeavesBufferAndCrc) {
    MallocSeam seam(1);
    ZipBuffer b;
    const Bytes x = Random(1024, 9);
    ASSERT_EQ(b.Append(x.data(), 1024), 1024u);
    const unsigned char* data = b.data;
    const uint32_t crc = b.crc;
    const Bytes y = Random(10, 3);
    EXPECT_EQ(b.Append(y.data(), 10), 0u);
    EXPECT_EQ(b.data, data);
    EXPECT_EQ(b.length, 1024u);
    EXPECT_EQ(b.capacity, 1024u);
    EXPECT_EQ(b.crc, crc);
    EXPECT_EQ(0, std::memcmp(b.data, x.data(), 1024));
    // Once storage can be had again, appending resumes where it stopped.
    MallocSeam::Allow(1);
    ASSERT_EQ(b.Append(y.data(), 10), 10u);
    EXPECT_EQ(b.capacity, 2048u);
    EXPECT_EQ(b.crc, Crc(Cat(x, y)));
}

// The 32-bit limit, checked on a buffer whose length and capacity fields are
// faked. Its data pointer is a small real block that is never written past
// its end because every case must refuse before copying; the seam shows
// whether a block was asked for.
class ZipBufferLimit : public ::testing::Test {
protected:
    void Fake(uint32_t length, uint32_t capacity) {
        b.data = dummy;
        b.length = length;
        b.capacity = capacity;
        b.crc = 0x12345678u;
    }
    void ExpectUnchanged(uint32_t length, uint32_t capacity) {
        EXPECT_EQ(b.data, dummy);
        EXPECT_EQ(b.length, length);
        EXPECT_EQ(b.capacity, capacity);
        EXPECT_EQ(b.crc, 0x12345678u);
    }
    void TearDown() override { b.data = nullptr; }  // never free the fake block

    unsigned char dummy[16] = {};
    unsigned char src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZipBuffer b;
};

TEST_F(ZipBufferLimit, RefusedBeforeAskingForStorage) {
    const struct {
        const char* why;
        uint32_t length, capacity, count;
    } cases[] = {
        {"length + count = 2^32", 0xFFFFFFF8u, 0xFFFFFFF8u, 8},
        {"a full 32-bit buffer", 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
        {"16 + (2^32 - 1) wraps to 15", 16, 0xFFFFFFFFu, 0xFFFFFFFFu},
        // 4095 MiB is the largest capacity of the growth rule; a 1 MiB step
        // from it reaches 2^32.
        {"growth step from 4095 MiB", 0xFFF00000u, 0xFFF00000u, 1},
        {"growth step from 4095 MiB, not full", 0xFFF00000u - 4, 0xFFF00000u, 8},
    };
    MallocSeam seam(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fake(c.length, c.capacity);
        EXPECT_EQ(b.Append(src, c.count), 0u);
        ExpectUnchanged(c.length, c.capacity);
    }
    EXPECT_TRUE(MallocSeam::Sizes().empty()) << "no block may be asked for";
}

TEST_F(ZipBufferLimit, LastLegalStepIsAskedFor) {
    // From 4094 MiB one more byte asks for a block of 4095 MiB (the seam
    // refuses it, so nothing is copied), and a failure leaves all unchanged.
    MallocSeam seam(0);
    Fake(0xFFE00000u, 0xFFE00000u);
    EXPECT_EQ(b.Append(src, 1), 0u);
    ExpectUnchanged(0xFFE00000u, 0xFFE00000u);
    ASSERT_EQ(MallocSeam::Sizes().size(), 1u);
    EXPECT_EQ(MallocSeam::Sizes()[0], 0xFFF00000u);
}

// Reserve grows once to the capacity the growth rule gives for its need,
// keeping what is held and its checksum; writes in place count through Commit.
TEST(ZipBuffer, ReserveAndCommitKeepTheRuleAndTheCrc) {
    struct ReserveCase {
        uint32_t held, need, capacity;
    };
    const ReserveCase cases[] = {
        {0, 1, 1024},    {0, 1024, 1024},         {10, 1025, 2048},           {100, 5000, 8192},
        {0, kMiB, kMiB}, {0, kMiB + 1, 2 * kMiB}, {kMiB, 3 * kMiB, 3 * kMiB}, {2000, 10, 2048}};
    for (const ReserveCase& c : cases) {
        SCOPED_TRACE(c.need);
        ZipBuffer b;
        const Bytes first = Random(c.held, 5);
        if (c.held != 0) {
            ASSERT_EQ(b.Append(first.data(), c.held), c.held);
        }
        ASSERT_TRUE(b.Reserve(c.need));
        EXPECT_EQ(b.capacity, c.capacity);
        EXPECT_EQ(b.length, c.held);
        EXPECT_EQ(b.crc, Crc(first));
        EXPECT_EQ(b.Room(), c.capacity - c.held);
        const Bytes more = Random(b.Room(), 6);
        std::memcpy(b.End(), more.data(), more.size());
        b.Commit(static_cast<uint32_t>(more.size()));
        EXPECT_EQ(b.length, b.capacity);
        EXPECT_EQ(b.crc, Crc(Cat(first, more)));
        EXPECT_EQ(0, std::memcmp(b.data, Cat(first, more).data(), b.length));
    }
}

TEST(ZipBuffer, ReservePastTheLimitOrWithoutStorageChangesNothing) {
    ZipBuffer b;
    ASSERT_EQ(b.Append(B("abc").data(), 3), 3u);
    const uint32_t crc = b.crc;
    unsigned char* const data = b.data;
    EXPECT_FALSE(b.Reserve(0xFFF00001u));  // the next capacity would pass 32 bits
    {
        MallocSeam none(0);
        EXPECT_FALSE(b.Reserve(4096));
    }
    EXPECT_EQ(b.data, data);
    EXPECT_EQ(b.capacity, 1024u);
    EXPECT_EQ(b.length, 3u);
    EXPECT_EQ(b.crc, crc);
}

}  // namespace
