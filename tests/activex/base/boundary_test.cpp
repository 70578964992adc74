// The exception boundaries of both faces: what each kind of thrown thing
// answers, that the work's own answer passes through unchanged, and that the
// two faces sort what escapes alike (no memory, or failure).
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "activex/base/entry_boundary.h"
#include "activex/base/hresult.h"
#include "npapi/np_boundary.h"

namespace {

// Asks a string for more than it can hold: std::length_error.
HRESULT Oversized() {
    std::string s;
    s.resize(s.max_size() + 1);
    return S_OK;
}

struct BoundaryCase {
    const char* name;
    std::function<HRESULT()> work;
    HRESULT expected;
};

const BoundaryCase kCases[] = {
    {"own success", [] { return S_FALSE; }, S_FALSE},
    {"own failure", []() -> HRESULT { return E_INVALIDARG; }, E_INVALIDARG},
    {"bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
    {"length_error from a string", &Oversized, E_OUTOFMEMORY},
    {"runtime_error", []() -> HRESULT { throw std::runtime_error("x"); }, E_UNEXPECTED},
    {"logic_error", []() -> HRESULT { throw std::out_of_range("x"); }, E_UNEXPECTED},
    {"not an exception class", []() -> HRESULT { throw 42; }, E_UNEXPECTED},
};

TEST(EntryBoundary, AnswersForWhatTheWorkDoes) {
    for (const BoundaryCase& c : kCases) {
        EXPECT_EQ(zidav::EntryBoundary(c.work), c.expected) << c.name;
        HRESULT mapped = S_OK;
        try {
            mapped = c.work();
        } catch (...) {
            mapped = zidav::HResultFromCaught();
        }
        EXPECT_EQ(mapped, c.expected) << c.name << " (HResultFromCaught)";
    }
}

// The NPAPI face's boundary gives its own answers; what escapes must fall on
// the same side as the HRESULT boundary's: no memory exactly where that says
// E_OUTOFMEMORY.
TEST(NpBoundary, SortsWhatEscapesAsTheEntryBoundaryDoes) {
    enum class Answer {
        kWork,
        kFailure,
        kNoMemory
    };
    for (const BoundaryCase& c : kCases) {
        const Answer got = zidav::NpBoundary(Answer::kFailure, Answer::kNoMemory, [&] {
            c.work();
            return Answer::kWork;
        });
        Answer expected = Answer::kWork;
        if (c.expected == E_OUTOFMEMORY)
            expected = Answer::kNoMemory;
        else if (c.expected == E_UNEXPECTED)
            expected = Answer::kFailure;
        EXPECT_EQ(got, expected) << c.name;
    }
}

}  // namespace
