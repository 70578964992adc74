// How the registry compares names: letter case of ASCII ignored, every other
// unit as it stands. Written once for the interpreter and its registries.
#pragma once

#include <algorithm>
#include <string>

namespace zidav {

inline char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

inline bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// An ordering under which names differing only in ASCII case are one name.
struct NoCaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char16_t x, char16_t y) { return FoldAscii(x) < FoldAscii(y); });
    }
};

}  // namespace zidav
