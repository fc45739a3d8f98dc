// Loops over runs of chances, four doubles at a time where the compiler
// has vectors (AVX2 where the processor has it). Each product and sum is
// rounded on its own as without vectors, so the figures do not depend on
// the processor. The loops are always inlined, so that each function
// cloned for a processor (QUILLON_CLONES) takes its own instructions.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define QUILLON_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLON_CLONES
#endif

#if defined(__GNUC__)
#define QUILLON_INLINE __attribute__((always_inline)) inline
#else
#define QUILLON_INLINE inline
#endif

namespace quillon::odds::sweep {

#if defined(__GNUC__)
using Four = double __attribute__((vector_size(32)));
#endif

// out[i] += w * x[i] for i < n.
QUILLON_INLINE void add_times_into(double *__restrict out, double w, const double *__restrict x,
                                   std::size_t n)
{
    std::size_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        Four a, b;
        std::memcpy(&a, out + i, sizeof a);
        std::memcpy(&b, x + i, sizeof b);
        a += w * b;
        std::memcpy(out + i, &a, sizeof a);
    }
#endif
    for (; i < n; ++i) {
        out[i] += w * x[i];
    }
}

// out[i] = w * x[i] for i < n.
QUILLON_INLINE void set_times(double *__restrict out, double w, const double *__restrict x,
                              std::size_t n)
{
    std::size_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        Four b;
        std::memcpy(&b, x + i, sizeof b);
        b *= w;
        std::memcpy(out + i, &b, sizeof b);
    }
#endif
    for (; i < n; ++i) {
        out[i] = w * x[i];
    }
}

// out[i] = wa * a[i] + wb * b[i] for i < n, the products rounded apart.
QUILLON_INLINE void set_sum(double *__restrict out, double wa, const double *__restrict a,
                            double wb, const double *__restrict b, std::size_t n)
{
    std::size_t i = 0;
#if defined(__GNUC__)
    for (; i + 4 <= n; i += 4) {
        Four x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        x = wa * x + wb * y;
        std::memcpy(out + i, &x, sizeof x);
    }
#endif
    for (; i < n; ++i) {
        out[i] = wa * a[i] + wb * b[i];
    }
}

}  // namespace quillon::odds::sweep
