// Cuts a fuzzer's input into pieces of sizes drawn from a seed, and a sink
// that collects what a streaming codec writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stream_reader.h"

struct Collect : zidav::ByteSink {
    std::vector<unsigned char> bytes;
    bool Write(const unsigned char* data, size_t count) override {
        bytes.insert(bytes.end(), data, data + count);
        return true;
    }
};

// Piece sizes from 1 to a few hundred, small ones often, so that every
// header field and group boundary gets cut somewhere.
class Pieces {
public:
    explicit Pieces(uint32_t seed) : x(seed | 1) {}
    size_t Next(size_t left) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const size_t n = (x & 3) == 0 ? 1 + (x >> 8) % 400 : 1 + (x >> 8) % 12;
        return n < left ? n : left;
    }

private:
    uint32_t x;
};
