// A small case runner: tables of named cases, checks that print what they saw.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>

#include "tools/nphost/browser/plugin_host.h"

namespace npt {

namespace nphost = zidav::nphost;

using CaseFn = void (*)(const zidav::nphost::PluginModule& module);
struct Case {
    const char* name;
    CaseFn run;
};

// Records a failed check of the running case.
void Fail(const char* file, int line, const std::string& what);
// Runs one case; the number of failed checks (an exception counts as one).
int RunCase(const Case& c, const zidav::nphost::PluginModule& module);

// Thrown by REQUIRE to end a case early.
struct Abort {};

inline std::string Show(const std::string& s) {
    return "\"" + s + "\"";
}
// Null is tested first because building a std::string from a null pointer is undefined.
inline std::string Show(const char* s) {
    return s != nullptr ? Show(std::string(s)) : "null";
}
// Without this overload a plain char* would match the template better than const char* and print
// as an address.
inline std::string Show(char* s) {
    return Show(static_cast<const char*>(s));
}
inline std::string Show(bool b) {
    return b ? "true" : "false";
}
inline std::string Show(std::nullptr_t) {
    return "null";
}
// The fallback for types without an overload above. Pointers print as addresses and enums as their
// number; the unary plus widens small integers, so a uint8_t of 65 prints as 65 and not as the
// letter A.
template <class T>
std::string Show(const T& v) {
    std::ostringstream out;
    if constexpr (std::is_pointer<T>::value)
        out << static_cast<const void*>(v);
    else if constexpr (std::is_enum<T>::value)
        out << static_cast<long long>(v);
    else if constexpr (std::is_integral<T>::value)
        out << +v;
    else
        out << v;
    return out.str();
}

}  // namespace npt

// The do-while makes the macro one statement, so it fits an unbraced if. After a failure the case
// goes on.
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond))                                                  \
            npt::Fail(__FILE__, __LINE__, "CHECK(" #cond ") failed"); \
    } while (0)

// Binding both operands to references evaluates each once, even when the message prints them
// again, so calls with side effects may stand here.
#define CHECK_EQ(a, b)                                                              \
    do {                                                                            \
        const auto& check_a_ = (a);                                                 \
        const auto& check_b_ = (b);                                                 \
        if (!(check_a_ == check_b_))                                                \
            npt::Fail(__FILE__, __LINE__,                                           \
                      "CHECK_EQ(" #a ", " #b "): " + npt::Show(check_a_) + " vs " + \
                          npt::Show(check_b_));                                     \
    } while (0)

// For conditions that later lines rely on, such as a non-null pointer. The throw unwinds the
// case's locals up to RunCase, so it must happen on the thread that RunCase runs on.
#define REQUIRE(cond)                                                   \
    do {                                                                \
        if (!(cond)) {                                                  \
            npt::Fail(__FILE__, __LINE__, "REQUIRE(" #cond ") failed"); \
            throw npt::Abort();                                         \
        }                                                               \
    } while (0)
