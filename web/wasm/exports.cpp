// The page library's core: libzidav's C interface handed to JavaScript. A
// script cannot pass a function pointer, so output goes to one import,
// zidav_take(data, len), which copies it out while the call runs; results
// and their status wait in this module until the next call.
#include <cstdlib>

#include <zlib.h>

#include "zidav/zidav.h"

extern "C" {

__attribute__((import_module("zidav"), import_name("take"))) int zidav_take(const void* data,
                                                                            size_t len);

}  // extern "C"

namespace {

zidav_status g_status;
void* g_out = nullptr;
size_t g_out_len = 0;

int Take(void*, const void* data, size_t len) {
    return zidav_take(data, len);
}

void Release() {
    zidav_free(g_out);
    g_out = nullptr;
    g_out_len = 0;
}

// A script's numbers are doubles: beyond 2^64 - 1 (or NaN) is the most.
unsigned long long Limit(double max_output) {
    if (!(max_output >= 0))
        return 0;
    if (max_output >= 18446744073709551615.0)
        return ~0ULL;
    return static_cast<unsigned long long>(max_output);
}

}  // namespace

#define ZIDAV_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

ZIDAV_EXPORT(zidav_alloc) void* zidav_wasm_alloc(size_t len) {
    return std::malloc(len != 0 ? len : 1);
}

ZIDAV_EXPORT(zidav_release) void zidav_wasm_release(void* block) {
    std::free(block);
}

// Where the last call's status lies (a zidav_status).
ZIDAV_EXPORT(zidav_status) const zidav_status* zidav_wasm_status(void) {
    return &g_status;
}

// The last result of encode or decode, until the next call.
ZIDAV_EXPORT(zidav_result) const void* zidav_wasm_result(void) {
    return g_out;
}

ZIDAV_EXPORT(zidav_result_len) size_t zidav_wasm_result_len(void) {
    return g_out_len;
}

ZIDAV_EXPORT(zidav_encode) int zidav_wasm_encode(int format, const void* in, size_t len) {
    Release();
    return zidav_encode_buffer(format, in, len, &g_out, &g_out_len, &g_status);
}

ZIDAV_EXPORT(zidav_decode)
int zidav_wasm_decode(int format, const void* in, size_t len, double max_output, unsigned flags) {
    Release();
    return zidav_decode_buffer(format, in, len, &g_out, &g_out_len, Limit(max_output), flags,
                               &g_status);
}

ZIDAV_EXPORT(zidav_decoder_new)
zidav_decoder* zidav_wasm_decoder_new(int format, double max_output, unsigned flags) {
    return zidav_decoder_new(format, Limit(max_output), flags);
}

// Decoded output goes to zidav_take.
ZIDAV_EXPORT(zidav_decoder_feed)
int zidav_wasm_decoder_feed(zidav_decoder* d, const void* data, size_t len) {
    return zidav_decoder_feed(d, data, len, &Take, nullptr);
}

ZIDAV_EXPORT(zidav_decoder_finish) int zidav_wasm_decoder_finish(zidav_decoder* d) {
    return zidav_decoder_finish(d, &Take, nullptr, &g_status);
}

ZIDAV_EXPORT(zidav_decoder_free) void zidav_wasm_decoder_free(zidav_decoder* d) {
    zidav_decoder_free(d);
}

ZIDAV_EXPORT(zidav_reason_text) const char* zidav_wasm_reason_text(int reason) {
    return zidav_reason_text(reason);
}

ZIDAV_EXPORT(zidav_warning_text) const char* zidav_wasm_warning_text(unsigned warning) {
    return zidav_warning_text(warning);
}

ZIDAV_EXPORT(zidav_version) const char* zidav_wasm_version(void) {
    return zidav_version();
}

ZIDAV_EXPORT(zidav_zlib_version) const char* zidav_wasm_zlib_version(void) {
    return zlibVersion();
}

}  // extern "C"
