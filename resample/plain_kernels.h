// What the plain path's two kernel sets share: rounding, the magnitude
// test that picks 32- or 64-bit sums, and the vector-shaped kernels of
// plain_vector.cpp. Internal to plain.cpp and plain_vector.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/tap_tables.h"

namespace plain_detail {

inline std::int16_t round_and_saturate(std::int64_t sum) {
    const std::int64_t q = (sum + 32768) >> 16;
    return static_cast<std::int16_t>(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
}

inline std::int16_t round_and_saturate(std::int32_t sum) {
    const std::int32_t q = (sum + 32768) >> 16;
    return static_cast<std::int16_t>(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
}

// Largest magnitude among n values.
inline std::int32_t magnitude(const std::int16_t* v, int n) {
    std::int16_t lo = 0;
    std::int16_t hi = 0;
    for (int i = 0; i < n; ++i) {
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
    }
    return -static_cast<std::int32_t>(lo) > hi ? -static_cast<std::int32_t>(lo) : hi;
}

// Values of a vertical share processed at a time: the accumulator row stays
// in the first-level cache.
constexpr int v_chunk = 1024;
// Taps of one output the vertical rows can take (beyond: value by value).
constexpr int v_row_taps = 256;
// Taps of one output the vector-shaped horizontal pass can take (beyond: the
// row-by-row loop).
constexpr int h_block_taps = 256;

// The vector-shaped kernels (plain_vector.cpp).
// One output row of the vertical pass over n values (n <= v_chunk), only
// where every 32-bit sum fits (the magnitude test).
void v_row_split(const std::int16_t* const* rows, const std::int32_t* w, int taps, std::int16_t* dst, int n);
// `rows` rows of the horizontal pass (taps <= h_block_taps), rows `stride`
// values apart; `int32_limit`: the largest input magnitude for 32-bit sums.
void h_rows_blocked(const std::int16_t* src, std::int16_t* dst, std::ptrdiff_t stride, int rows,
                    const IntTapTable& t, std::int32_t int32_limit);

}  // namespace plain_detail
