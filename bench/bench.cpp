// Times the core's pipelines against the bare library calls they are built
// on, on ~1 MiB and ~32 MiB of generated text and 4 MiB of random bytes:
//   gzip64 pipeline (GZipCompressor::Compress + Base64Encode)
//       vs bare zlib (crc32 + one raw deflate call into a preallocated buffer)
//   decode pipeline (Base64Decode + GZipDecompressor::Decompress)
//       vs bare raw inflate into a preallocated buffer
//   Base64Encode, Base64Decode vs memcpy of the same bytes
// After Google Benchmark's own table it prints a summary: each side's median
// and fastest round, and the ratio of the medians, with the targets. The two
// sides of each pair run alternately, round after round, so that a slower
// spell of the machine falls on both; a single round moves by about 10% on a
// shared machine, the median of many alternating rounds much less.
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

#include "core/base64.h"
#include "core/base64_simd.h"
#include "bench/bench_data.h"
#include "core/gzip_compressor.h"
#include "core/gzip_decompressor.h"

namespace {

using zidav::bench::Bytes;
using zidav::bench::MakeRandom;
using zidav::bench::MakeText;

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

// Collects the time of every round of every benchmark by name.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0)
                continue;
            // CPU time of the benchmark thread (user and system), per call:
            // what the call costs, whatever else the machine is doing.
            std::string name = r.run_name.function_name;
            name = name.substr(0, name.rfind("/round:"));
            rounds[name].push_back(r.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> rounds;  // milliseconds per call
};

struct Spread {
    double median;
    double fastest;
};

Spread SpreadOf(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    const double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    return {median, t.front()};
}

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
    // falls on both, and the medians of the rounds are compared. A round of a
    // pipeline is one call; a round of base64 or memcpy is the mean of as
    // many calls as fill 50 ms.
    int maxRounds = 0;
    for (const DataSet& s : Sets()) {
        const DataSet* p = &s;
        const int rounds = s.data.size() > (8u << 20) ? 11 : 31;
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
        bool largestOnly;                 // the target holds for text_32MiB alone
    };
    const Pair pairs[] = {{"gzip64_pipeline", "bare_deflate", 1.03, 1.08, false},
                          {"decode_pipeline", "bare_inflate", 0, 0, false},
                          {"base64_encode", "memcpy_data", 3.0, 0, true},
                          {"base64_decode", "memcpy_text", 3.0, 0, true}};
    std::printf("\nData: ");
    for (const DataSet& s : Sets())
        std::printf("%s %zu bytes, gzip member %zu (ratio %.2f); ", s.name.c_str(), s.data.size(),
                    s.member.size(), static_cast<double>(s.data.size()) / s.member.size());
    std::printf(
        "\nSummary (median and fastest of up to %d alternating rounds, thread CPU time; MB/s:\n"
        "10^6 bytes per second of the data set for the pipelines, of each side's input for base64\n"
        "and memcpy, from the median; ratio: our median time over the other's, the fastest\n"
        "rounds' ratio in brackets)\n",
        maxRounds);
    std::printf("%-12s %-16s %9s %9s  %-13s %9s %9s  %7s %9s  %s\n", "data", "ours", "MB/s",
                "ms fast", "against", "MB/s", "ms fast", "ratio", "(fastest)", "target");
    int missed = 0;
    for (const DataSet& s : Sets()) {
        for (const Pair& pr : pairs) {
            const auto a = collector.rounds.find(std::string(pr.ours) + "/" + s.name);
            const auto b = collector.rounds.find(std::string(pr.base) + "/" + s.name);
            if (a == collector.rounds.end() || b == collector.rounds.end())
                continue;  // filtered out
            const Spread ours = SpreadOf(a->second), base = SpreadOf(b->second);
            const double ratio = ours.median / base.median;
            double target = s.name.rfind("random", 0) == 0 ? pr.randomTarget : pr.textTarget;
            if (pr.largestOnly && s.name != "text_32MiB")
                target = 0;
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
            std::printf("%-12s %-16s %9.1f %9.3f  %-13s %9.1f %9.3f  %6.3fx (%6.3fx)  %s\n",
                        s.name.c_str(), pr.ours, bytes / (ours.median * 1e-3) / 1e6, ours.fastest,
                        pr.base, bytes / (base.median * 1e-3) / 1e6, base.fastest, ratio,
                        ours.fastest / base.fastest, t);
        }
    }
    std::printf("%s\n", missed ? "Some targets were missed." : "All targets met.");
    benchmark::Shutdown();
    return 0;
}
