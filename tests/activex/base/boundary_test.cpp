// The one exception boundary of the ActiveX face: what each kind of thrown
// thing answers, and that the work's own answer passes through unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "hresult.h"

namespace {

struct BoundaryCase {
    const char* name;
    std::function<HRESULT()> work;
    HRESULT expected;
};

TEST(EntryBoundary, AnswersForWhatTheWorkDoes) {
    const BoundaryCase cases[] = {
        {"own success", [] { return S_FALSE; }, S_FALSE},
        {"own failure", []() -> HRESULT { return E_INVALIDARG; }, E_INVALIDARG},
        {"bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"length_error from a string",
         []() -> HRESULT {
             std::string s;
             s.resize(s.max_size() + 1);
             return S_OK;
         },
         E_OUTOFMEMORY},
        {"runtime_error", []() -> HRESULT { throw std::runtime_error("x"); }, E_UNEXPECTED},
        {"logic_error", []() -> HRESULT { throw std::out_of_range("x"); }, E_UNEXPECTED},
        {"not an exception class", []() -> HRESULT { throw 42; }, E_UNEXPECTED},
    };
    for (const BoundaryCase& c : cases) {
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

}  // namespace
