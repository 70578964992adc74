// The data both benchmarks time: generated text with the deflate ratio and
// speed of real English prose, and random bytes. Deterministic, so that runs
// compare.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zidav {
namespace bench {

using Bytes = std::vector<unsigned char>;

// English prose the text generator draws its phrases from.
inline const char kPassage[] =
    "A page that wants to send a large form or a long log to its server can ask the plug-in to "
    "compress the text first. The script passes the string and its length, and the plug-in hands "
    "back the gzip member of those bytes as base64 text, which travels in any form field or "
    "request "
    "body without further escaping. On the server the same code reads the text back: it skips line "
    "breaks and other characters outside the alphabet, stops at the first pad character, checks "
    "the "
    "header of the member, inflates the deflate data and compares the checksum and the length in "
    "the "
    "trailer with what it produced. When anything does not match, the upload is refused and the "
    "reason "
    "is written to the log, so that a broken page is noticed before its data is lost. The buffer "
    "that "
    "collects the output grows by doubling until it holds one megabyte, and then by one megabyte "
    "at a "
    "time, which keeps the spare space small for large results while small results need only a few "
    "steps. Every block is obtained from the run-time library and returned to it when the object "
    "is "
    "destroyed; a block that cannot be obtained makes the call fail with an empty result, and the "
    "caller sees a length of zero. The control offers the same operations to scripts in the other "
    "browser, where the page creates the object by its class name and calls its methods through "
    "the "
    "scripting interface. Both faces share one compression core, written once and tested on both "
    "systems, so that what one of them writes the other can always read. The tests run the real "
    "tools "
    "as well: the command-line gzip, its parallel variant, the small one of the embedded systems, "
    "the "
    "archivers that write zip files, and the interpreter with its own gzip and zip modules. "
    "Whatever "
    "they write must be read, and whatever the core writes must be accepted by them, byte for byte "
    "where the format leaves no choice. The fuzzers feed random and mutated inputs to the decoder "
    "for a "
    "while on every run of the tests, and for hours when someone has the time, and each of them "
    "checks "
    "that nothing is read or written outside the buffers it was given.";

// Realistic compressible text, deterministic: runs of one to three words
// taken from the passage at random places, mixed with 30% rare pseudo-words
// (letters skewed towards the frequent ones), sentences wrapped at about 72
// columns. Its deflate ratio and speed are those of real English prose.
inline Bytes MakeText(size_t n) {
    std::vector<std::string> words;
    // Splits the passage at single spaces, so punctuation stays attached to its word.
    for (const char* p = kPassage; *p;) {
        const char* e = std::strchr(p, ' ');
        if (e == nullptr)
            e = p + std::strlen(p);
        words.emplace_back(p, e);
        // The last word ends at the terminating NUL; p then stays there and the loop stops instead
        // of stepping past the array.
        p = *e ? e + 1 : e;
    }
    static const char kLetters[] = "etaoinshrdlucmfwypvbgkqjxz";
    // The state restarts at this constant on every call, so a shorter text is a prefix of a longer
    // one.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&]() {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of a generator modulo 2^64 repeat with short periods, so only the top 31
        // bits are handed out.
        return static_cast<uint32_t>(x >> 33);
    };
    Bytes b;
    // The last turn can overshoot n by up to three words; the spare 64 bytes hold them without a
    // reallocation.
    b.reserve(n + 64);
    size_t column = 0;
    auto put = [&](const std::string& w) {
        // The sum leaves out the separating space, so a line can reach 73 columns: at column 67 a
        // five-letter word still fits. A newline takes the place of the space.
        if (column + w.size() > 72) {
            b.push_back('\n');
            column = 0;
        } else if (column != 0) {
            b.push_back(' ');
            ++column;
        }
        b.insert(b.end(), w.begin(), w.end());
        column += w.size();
    };
    while (b.size() < n) {
        // The 30% counts turns, not words: the other turns add two words on average, so about 18%
        // of the words are invented.
        if (next() % 100 < 30) {
            std::string w;
            const uint32_t len = 3 + next() % 7;
            for (uint32_t i = 0; i < len; ++i) {
                const double u = (next() % 10000) / 10000.0;
                // A random bound of 1 to 26 scaled by a root below 1 favours low indexes, where
                // the frequent letters stand. With u = 0.25 and a bound of 10 the index is 5, an
                // 'n'. The largest is 0.99995 * 26, cut to 25, so the terminating NUL is never
                // picked.
                w += kLetters[static_cast<size_t>(std::sqrt(u) * (next() % 26 + 1))];
            }
            put(w);
            continue;
        }
        const size_t pos = next() % words.size();
        const uint32_t run = 1 + next() % 3;
        // A run that starts near the end of the passage wraps round to its first word.
        for (uint32_t i = 0; i < run; ++i)
            put(words[(pos + i) % words.size()]);
    }
    // Only ever cuts, as the loop ends with at least n bytes; the last word may be split.
    b.resize(n);
    return b;
}

// Fills n bytes from a 64-bit xorshift generator, one step per byte. Zero bytes do occur, so a
// caller that passes the data as NUL-terminated text must replace them first.
inline Bytes MakeRandom(size_t n) {
    Bytes b(n);
    // The seed must not be zero: shifts and xors would keep the state at zero and every byte with
    // it.
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<unsigned char>(x >> 32);
    }
    return b;
}

}  // namespace bench
}  // namespace zidav
