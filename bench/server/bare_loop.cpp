// The floor for a server's whole-buffer decode: the core's base64 decoder
// into a kept buffer and a kept zlib stream inflating straight into a fresh
// block of the right size (a whole-buffer answer hands out a new block each
// time), with nothing else; beside it zidav_decode_buffer on the same input.
//
//   zidav_bare_loop FILE gzip|gzip64 ROUNDS
//
// FILE holds the upload; prints "bare SECONDS" and "buffer SECONDS", the
// medians of ROUNDS alternating rounds, each round long enough (at least
// 20 ms) to be timed. bench/server/run.py runs it.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/base64.h"
#include "zidav/zidav.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Bare {
    z_stream z{};
    std::vector<unsigned char> member;
    Bare() { inflateInit2(&z, 16 + MAX_WBITS); }
    ~Bare() { inflateEnd(&z); }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    // One decode; false on any fault.
    bool Run(const std::vector<unsigned char>& in, bool base64, size_t size) {
        const unsigned char* data = in.data();
        size_t len = in.size();
        if (base64) {
            member.resize(in.size() + 1);
            uint32_t got = static_cast<uint32_t>(member.size());
            if (Base64Decode(reinterpret_cast<const char*>(in.data()),
                             static_cast<uint32_t>(in.size()), member.data(), &got) != 0)
                return false;
            data = member.data();
            len = got;
        }
        unsigned char* out = static_cast<unsigned char*>(std::malloc(size + 1));
        if (out == nullptr)
            return false;
        inflateReset(&z);
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = static_cast<uInt>(len);
        z.next_out = out;
        z.avail_out = static_cast<uInt>(size + 1);
        const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size;
        std::free(out);
        return ok;
    }
};

bool Buffer(const std::vector<unsigned char>& in, bool base64, size_t size) {
    void* out = nullptr;
    size_t len = 0;
    const int r = zidav_decode_buffer(base64 ? ZIDAV_GZIP64 : ZIDAV_GZIP, in.data(), in.size(),
                                      &out, &len, ZIDAV_MAX_OUTPUT, 0, nullptr);
    zidav_free(out);
    return r == ZIDAV_OK && len == size;
}

template <typename F>
double Round(F f, int reps) {
    const auto start = Clock::now();
    for (int i = 0; i < reps; ++i)
        if (!f()) {
            std::fprintf(stderr, "zidav_bare_loop: decoding failed\n");
            std::exit(1);
        }
    return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: zidav_bare_loop FILE gzip|gzip64 ROUNDS\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<unsigned char> in((std::istreambuf_iterator<char>(f)),
                                        std::istreambuf_iterator<char>());
    const bool base64 = std::strcmp(argv[2], "gzip64") == 0;
    const int rounds = std::max(1, std::atoi(argv[3]));
    // The size, from a first decode.
    void* first = nullptr;
    size_t size = 0;
    if (zidav_decode_buffer(base64 ? ZIDAV_GZIP64 : ZIDAV_GZIP, in.data(), in.size(), &first, &size,
                            ZIDAV_MAX_OUTPUT, 0, nullptr) != ZIDAV_OK) {
        std::fprintf(stderr, "zidav_bare_loop: %s is no upload\n", argv[1]);
        return 1;
    }
    zidav_free(first);
    Bare bare;
    auto runBare = [&] {
        return bare.Run(in, base64, size);
    };
    auto runBuffer = [&] {
        return Buffer(in, base64, size);
    };
    // Repetitions that make one round last about 20 ms.
    const double once = Round(runBare, 1);
    const int reps = static_cast<int>(std::min(100000.0, std::max(1.0, 0.02 / once)));
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(Round(runBare, reps));
        b.push_back(Round(runBuffer, reps));
    }
    std::printf("bare %.9f\nbuffer %.9f\n", Median(a), Median(b));
    return 0;
}
