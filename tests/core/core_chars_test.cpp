// CoreChars, the text holder of both faces: copies that may come from the
// text itself, the NUL behind every text, and storage failures that keep
// what was held.
#include <gtest/gtest.h>

#include <string>

#include "core/core_chars.h"
#include "tests/core/seam.h"

namespace {

// A copy taken from inside the held text: the old block must outlive the
// copy (ASan reports a use after free otherwise).
TEST(CoreChars, AssignFromItsOwnText) {
    struct Row {
        const char* start;
        std::size_t from, n;
        const char* expected;
    };
    const Row rows[] = {
        {"go($FRAME$)", 3, 7, "$FRAME$"},
        {"abc", 0, 3, "abc"},
        {"abc", 1, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        zidav::CoreChars<char> text;
        ASSERT_TRUE(text.Assign(row.start));
        ASSERT_TRUE(text.Assign(text.data() + row.from, row.n));
        EXPECT_EQ(text.size(), row.n);
        EXPECT_EQ(std::string(text.data()), std::string(row.expected));
    }
}

TEST(CoreChars, EmptyTextsEndInNul) {
    zidav::CoreChars<char16_t> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.data()[0], u'\0');
    zidav::CoreChars<char16_t> assigned;
    ASSERT_TRUE(assigned.Assign(u"", 0));
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(assigned.data()[0], u'\0');
    ASSERT_TRUE(assigned.Assign(u"wide"));
    EXPECT_EQ(std::u16string(assigned.data()), u"wide");
}

// No storage: false, and the text held before is still there.
TEST(CoreChars, FailedAssignKeepsTheText) {
    zidav::CoreChars<char> text;
    ASSERT_TRUE(text.Assign("kept"));
    {
        coretest::MallocSeam none(0);
        EXPECT_FALSE(text.Assign("other"));
        EXPECT_EQ(text.Reserve(3), nullptr);
    }
    EXPECT_EQ(std::string(text.data()), "kept");
    EXPECT_EQ(text.size(), 4u);
    // A length whose room would wrap is refused before any storage is asked.
    EXPECT_FALSE(text.Assign("x", static_cast<std::size_t>(-1)));
    EXPECT_EQ(std::string(text.data()), "kept");
}

}  // namespace
