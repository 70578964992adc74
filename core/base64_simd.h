// Test seam of the base64 codec: which loops do the bulk of the work. On x86
// processors the codec takes 16 (SSSE3) or, in x86-64 builds, 32 (AVX2)
// characters at a time where it can; tests choose each
// level in turn to check that all give the same results. Not thread-safe.
#pragma once

namespace zidav {

enum Base64Simd {
    kBase64Scalar = 0,
    kBase64Ssse3 = 1,
    kBase64Avx2 = 2
};

// Uses the vector loops up to `level` as far as the build and the processor
// allow; returns the level now in use.
int Base64SetSimd(int level);

}  // namespace zidav
