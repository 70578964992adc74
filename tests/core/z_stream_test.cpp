// The zlib stream owner shared by both codecs.
#include <gtest/gtest.h>

#include "seam.h"
#include "z_stream.h"

namespace {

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
