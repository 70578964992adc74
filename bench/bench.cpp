// Times the core's pipelines against the bare library calls they are built
// on, on ~1 MiB and ~32 MiB of generated text and 4 MiB of random bytes:
//   gzip64 pipeline (GZipCompressor::Compress + Base64Encode)
//       vs bare zlib (crc32 + one raw deflate call into a preallocated buffer)
//   decode pipeline (Base64Decode + GZipDecompressor::Decompress)
//       vs bare raw inflate into a preallocated buffer
//   Base64Encode, Base64Decode vs memcpy of the same bytes
// After Google Benchmark's own table it prints a summary: each side's
// throughput and the ratio of their times, with the targets. The two sides
// of each pair run alternately, round after round, and the fastest round of
// each is used: the figure least disturbed by other work on a shared machine.
// Times are the CPU time of the benchmark thread, system time included (so
// page faults count), which leaves out the spells when it is not running.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "base64_simd.h"
#include "gzip_compressor.h"
#include "gzip_decompressor.h"

namespace {

using Bytes = std::vector<unsigned char>;

// English prose the text generator draws its phrases from.
const char kPassage[] =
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
Bytes MakeText(size_t n) {
    std::vector<std::string> words;
    for (const char* p = kPassage; *p;) {
        const char* e = std::strchr(p, ' ');
        if (e == nullptr)
            e = p + std::strlen(p);
        words.emplace_back(p, e);
        p = *e ? e + 1 : e;
    }
    static const char kLetters[] = "etaoinshrdlucmfwypvbgkqjxz";
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&]() {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 33);
    };
    Bytes b;
    b.reserve(n + 64);
    size_t column = 0;
    auto put = [&](const std::string& w) {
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
        if (next() % 100 < 30) {
            std::string w;
            const uint32_t len = 3 + next() % 7;
            for (uint32_t i = 0; i < len; ++i) {
                const double u = (next() % 10000) / 10000.0;
                w += kLetters[static_cast<size_t>(std::sqrt(u) * (next() % 26 + 1))];
            }
            put(w);
            continue;
        }
        const size_t pos = next() % words.size();
        const uint32_t run = 1 + next() % 3;
        for (uint32_t i = 0; i < run; ++i)
            put(words[(pos + i) % words.size()]);
    }
    b.resize(n);
    return b;
}

Bytes MakeRandom(size_t n) {
    Bytes b(n);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<unsigned char>(x >> 32);
    }
    return b;
}

struct DataSet {
    std::string name;
    Bytes data;
    Bytes member;      // gzip member of data (GZipCompressor)
    std::string text;  // base64 of member
    Bytes raw;         // raw deflate part of member
};

std::vector<DataSet>& Sets() {
    static std::vector<DataSet> sets;
    return sets;
}

void Prepare() {
    Sets().push_back({"text_1MiB", MakeText(1 << 20), {}, {}, {}});
    Sets().push_back({"text_32MiB", MakeText(32 << 20), {}, {}, {}});
    Sets().push_back({"random_4MiB", MakeRandom(4 << 20), {}, {}, {}});
    for (DataSet& s : Sets()) {
        GZipCompressor c(-1, 0);
        c.Compress(s.data.data(), static_cast<uint32_t>(s.data.size()));
        s.member.assign(c.GetData(), c.GetData() + c.GetLength());
        s.raw.assign(s.member.begin() + 10, s.member.end() - 8);
        const uint32_t m = static_cast<uint32_t>(s.member.size());
        uint32_t textLen = 4 * ((m + 2) / 3);
        s.text.assign(textLen + 1, '\0');
        Base64Encode(s.member.data(), m, &s.text[0], &textLen);
        s.text.resize(textLen);
    }
}

// Touches every page of a buffer so that page faults stay out of the timing.
void Touch(Bytes& b) {
    std::memset(b.data(), 1, b.size());
}

void Gzip64Pipeline(benchmark::State& st, const DataSet* s) {
    const uint32_t n = static_cast<uint32_t>(s->data.size());
    std::vector<char> text(4 * ((s->member.size() + 2) / 3) + 1, 1);
    for (auto _ : st) {
        GZipCompressor c(-1, 0);  // one object per call, as the module does
        c.Compress(s->data.data(), n);
        uint32_t textLen = static_cast<uint32_t>(text.size() - 1);
        Base64Encode(c.GetData(), c.GetLength(), text.data(), &textLen);
        benchmark::DoNotOptimize(text.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void BareDeflate(benchmark::State& st, const DataSet* s) {
    const uInt n = static_cast<uInt>(s->data.size());
    Bytes out(compressBound(n) + 64);
    Touch(out);
    for (auto _ : st) {
        uLong crc = crc32(0, s->data.data(), n);
        benchmark::DoNotOptimize(crc);
        z_stream z;
        std::memset(&z, 0, sizeof z);
        deflateInit2(&z, -1, Z_DEFLATED, -15, 8, 0);
        z.next_in = const_cast<Bytef*>(s->data.data());
        z.avail_in = n;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void DecodePipeline(benchmark::State& st, const DataSet* s) {
    const uint32_t len = static_cast<uint32_t>(s->text.size());
    Bytes member(static_cast<size_t>(len) + 1);
    Touch(member);
    for (auto _ : st) {
        uint32_t outLen = len + 1;
        Base64Decode(s->text.data(), len, member.data(), &outLen);
        GZipDecompressor d;  // one object per call, as the control does
        d.Decompress(member.data(), outLen);
        benchmark::DoNotOptimize(d.GetData());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(s->data.size()));
}

void BareInflate(benchmark::State& st, const DataSet* s) {
    Bytes out(s->data.size() + 64);
    Touch(out);
    for (auto _ : st) {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(s->raw.data());
        z.avail_in = static_cast<uInt>(s->raw.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(s->data.size()));
}

void Encode(benchmark::State& st, const DataSet* s) {
    const uint32_t n = static_cast<uint32_t>(s->data.size());
    std::vector<char> text(4 * ((n + 2) / 3) + 1, 1);
    for (auto _ : st) {
        uint32_t textLen = static_cast<uint32_t>(text.size() - 1);
        Base64Encode(s->data.data(), n, text.data(), &textLen);
        benchmark::DoNotOptimize(text.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void Decode(benchmark::State& st, const DataSet* s) {
    // Decodes the base64 of the data set's own bytes.
    const uint32_t n = static_cast<uint32_t>(s->data.size());
    std::string text(4 * ((n + 2) / 3) + 1, '\0');
    uint32_t len = static_cast<uint32_t>(text.size() - 1);
    Base64Encode(s->data.data(), n, &text[0], &len);
    Bytes out(static_cast<size_t>(len) + 1);
    Touch(out);
    for (auto _ : st) {
        uint32_t outLen = len + 1;
        Base64Decode(text.data(), len, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
}

// memcpy of `bytes` bytes: the encoder's input (the data) or the decoder's
// input (its text).
void Memcpy(benchmark::State& st, const DataSet* s, bool textSize) {
    const size_t n = textSize ? 4 * ((s->data.size() + 2) / 3) : s->data.size();
    Bytes src(n, 7), dst(n);
    if (!textSize)
        std::memcpy(src.data(), s->data.data(), n);
    Touch(dst);
    for (auto _ : st) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(n));
}

// Collects the fastest repetition of every benchmark by name.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0)
                continue;
            // CPU time of the benchmark thread (user and system), per call:
            // what the call costs, whatever else the machine is doing.
            const double t = r.GetAdjustedCPUTime();
            std::string name = r.run_name.function_name;
            name = name.substr(0, name.rfind("/round:"));
            auto it = best.find(name);
            if (it == best.end() || t < it->second.time)
                best[name] = {t};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Best {
        double time;  // milliseconds per call
    };
    std::map<std::string, Best> best;
};

}  // namespace

int main(int argc, char** argv) {
    // --base64_level=0|1|2 limits the base64 loops to scalar, SSSE3 or AVX2.
    int level = zidav::kBase64Avx2;
    for (int a = 1; a < argc; ++a) {
        if (std::strncmp(argv[a], "--base64_level=", 15) == 0) {
            level = std::atoi(argv[a] + 15);
            for (int b = a; b + 1 < argc; ++b)
                argv[b] = argv[b + 1];
            --argc;
            --a;
        }
    }
    level = zidav::Base64SetSimd(level);
    std::printf("base64 loops: %s\n", level == zidav::kBase64Avx2    ? "AVX2"
                                      : level == zidav::kBase64Ssse3 ? "SSSE3"
                                                                     : "scalar");
    Prepare();
    // Each pair is measured side by side: the two benchmarks of a pair
    // alternate, round after round, so that a slower spell of the machine
    // falls on both, and the fastest round of each is compared. A round of a
    // pipeline is one call; a round of base64 or memcpy is the mean of as
    // many calls as fill 50 ms.
    int maxRounds = 0;
    for (const DataSet& s : Sets()) {
        const DataSet* p = &s;
        const int rounds = s.data.size() > (8u << 20) ? 9 : 15;
        maxRounds = std::max(maxRounds, rounds);
        auto reg = [&](const char* what, int round, bool single, auto fn) {
            const std::string name =
                std::string(what) + "/" + s.name + "/round:" + std::to_string(round);
            auto* b =
                benchmark::RegisterBenchmark(name.c_str(), fn, p)->Unit(benchmark::kMillisecond);
            if (single)
                b->Iterations(1);
            else
                b->MinTime(0.05);
        };
        for (int r = 1; r <= rounds; ++r) {
            reg("gzip64_pipeline", r, true, Gzip64Pipeline);
            reg("bare_deflate", r, true, BareDeflate);
            reg("decode_pipeline", r, true, DecodePipeline);
            reg("bare_inflate", r, true, BareInflate);
            reg("base64_encode", r, false, Encode);
            reg("memcpy_data", r, false,
                [](benchmark::State& st, const DataSet* d) { Memcpy(st, d, false); });
            reg("base64_decode", r, false, Decode);
            reg("memcpy_text", r, false,
                [](benchmark::State& st, const DataSet* d) { Memcpy(st, d, true); });
        }
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    struct Pair {
        const char* ours;
        const char* base;
        double textTarget, randomTarget;  // 0: no target
    };
    const Pair pairs[] = {{"gzip64_pipeline", "bare_deflate", 1.03, 1.08},
                          {"decode_pipeline", "bare_inflate", 0, 0},
                          {"base64_encode", "memcpy_data", 3.0, 3.0},
                          {"base64_decode", "memcpy_text", 3.0, 3.0}};
    std::printf("\nData: ");
    for (const DataSet& s : Sets())
        std::printf("%s %zu bytes, gzip member %zu (ratio %.2f); ", s.name.c_str(), s.data.size(),
                    s.member.size(), static_cast<double>(s.data.size()) / s.member.size());
    std::printf(
        "\nSummary (fastest of up to %d alternating rounds, thread CPU time; MB/s: 10^6 bytes per\n"
        "second of the data set for the pipelines, of each side's input for base64 and memcpy;\n"
        "ratio: our time over the other's)\n",
        maxRounds);
    std::printf("%-12s %-16s %10s  %-13s %10s  %7s  %7s\n", "data", "ours", "MB/s", "against",
                "MB/s", "ratio", "target");
    int missed = 0;
    for (const DataSet& s : Sets()) {
        for (const Pair& pr : pairs) {
            const auto a = collector.best.find(std::string(pr.ours) + "/" + s.name);
            const auto b = collector.best.find(std::string(pr.base) + "/" + s.name);
            if (a == collector.best.end() || b == collector.best.end())
                continue;  // filtered out
            const double ratio = a->second.time / b->second.time;
            const double target = s.name.rfind("random", 0) == 0 ? pr.randomTarget : pr.textTarget;
            char t[32] = "-";
            if (target > 0) {
                const bool ok = ratio <= target;
                missed += !ok;
                std::snprintf(t, sizeof t, "%s%.2f %s", "<=", target, ok ? "ok" : "MISSED");
            }
            // Bytes per call: the data set, or the text for the decoder's side.
            const double text = 4.0 * ((s.data.size() + 2) / 3);
            const bool decoderSide = std::string(pr.ours) == "base64_decode";
            const double bytes = decoderSide ? text : static_cast<double>(s.data.size());
            std::printf("%-12s %-16s %10.1f  %-13s %10.1f  %6.3fx  %s\n", s.name.c_str(), pr.ours,
                        bytes / (a->second.time * 1e-3) / 1e6, pr.base,
                        bytes / (b->second.time * 1e-3) / 1e6, ratio, t);
        }
    }
    std::printf("%s\n", missed ? "Some targets were missed." : "All targets met.");
    benchmark::Shutdown();
    return 0;
}
