// Processing path: AVX2 integer. The integer paths' arithmetic (14-bit
// weights, clamped source indices, int32 sums, (acc + 8192) >> 14, int16
// saturation) with two taps per multiply-add and 16 outputs per register.
//
// Tables: the SIMD paths' SimdTapTable, each output's entries holding its
// samples' weights in pairs (see fold_weight_pairs). Taps that clamp to the
// same source sample are merged into one weight at build time, so the kernels
// never test an index; integer sums are exact, so merging and pairing change
// nothing.
//
// Horizontal pass: 16 rows at a time. A chunk of source columns is transposed
// so that each value's 16 rows fill one vector, interleaved with the next
// column's (the second tap of a pair); each multiply-add then serves 16 rows,
// and the results are transposed back into the rows.
// Vertical pass: 16 values of a row per register; per column tile and batch
// of output rows, each source row is interleaved once with the next.
// When both sizes change, the vertical pass runs on strips of the horizontal
// result while they are in cache (hv_frame), which the horizontal transposes
// write already interleaved in pairs of rows (every output starting at an
// even row). Threads take blocks of 16 rows as they come free, or, when both
// passes run at once, bands of the output rows of column strips (work_schedule.h).
#include <immintrin.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "resample/paths.h"
#include "resample/register_file.h"
#include "resample/resize_driver.h"
#include "resample/work_schedule.h"
#include "resample/worker_scratch.h"

SimdTapTable avx2_int_h_table;
SimdTapTable avx2_int_v_table;

#define AVX2_FN __attribute__((target("avx2")))
#define AVX2_INLINE static inline __attribute__((always_inline, target("avx2")))

namespace {

// Bytes of the transposed buffer per source column: 3 components x 16 rows.
constexpr int column_bytes = 3 * 32;
// Bytes of the interleaved buffer per source column: per component, the
// column's and the next column's 16 rows interleaved in two vectors.
constexpr int pair_column_bytes = 3 * 64;
constexpr int block_rows = 16;
// Chunks of the horizontal pass: enough outputs to amortise the transposes,
// few enough columns to stay in the first-level cache.
constexpr int chunk_max_outputs = 48;
constexpr int chunk_max_columns = 160;
constexpr int chunk_min_outputs = 16;

// Whether the vertical table starts every output at an even row.
bool avx2_int_v_even = false;

std::int16_t saturate_16(std::int32_t acc) {
    const std::int32_t v = (acc + 8192) >> 14;
    return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

std::int32_t weight_a(std::int32_t pair) { return static_cast<std::int16_t>(static_cast<std::uint32_t>(pair) & 0xffffu); }
std::int32_t weight_b(std::int32_t pair) { return static_cast<std::int16_t>(static_cast<std::uint32_t>(pair) >> 16); }

// An output's weights, in pairs: per pair both weights as the int16 halves of
// one int32 (lower half for the first sample), as VPMADDWD pairs them with
// interleaved (a, b) values. Pair m covers samples first + 2m and
// first + 2m + 1; a missing last sample weighs 0 on the sample after the
// output's last one. Vertical tables start every output at an even row (a
// first weight of 0 on the row before an odd one) when both sizes change or
// the height shrinks, so that pairs of rows (2k, 2k + 1) serve every output
// and are interleaved only once.
struct TapPairs {
    const std::int32_t* weights;
    int count;
};

TapPairs pairs_of(const SimdTapTable& t, int o) {
    return TapPairs{static_cast<const std::int32_t*>(folded_entries(t, o)), (t.sample_count[o] + 1) / 2};
}

// Sums the 14-bit weights of the taps that clamp to one sample (the integer
// kernels' border rule), whose total VPMADDWD reads as its low 16 bits.
void fold_weight_pairs(void* entries, const int* slot, double* raw, double sum, int taps, void* scratch) {
    auto* weight = static_cast<std::int32_t*>(scratch);  // taps + 1 doubles: room for 2 x taps + 2
    std::int32_t* merged = weight + taps;
    normalise_weights(weight, 1, raw, sum, taps, 16384);
    const int samples = slot[taps - 1] + 1;
    for (int k = 0; k < samples; ++k) merged[k] = 0;
    for (int j = 0; j < taps; ++j) merged[slot[j]] += weight[j];
    auto* pairs = static_cast<std::int32_t*>(entries);
    for (int k = 0; k < samples; ++k) {
        const std::uint32_t half = static_cast<std::uint16_t>(merged[k]);
        pairs[k / 2] = static_cast<std::int32_t>(static_cast<std::uint32_t>(pairs[k / 2]) | (half << (16 * (k % 2))));
    }
}

// One axis, its outputs' weights in pairs of int16 (entries of 2 bytes).
bool build_avx2_int_taps(int source_size, int target_size, bool even_start, SimdTapTable* table) {
    return build_folded_taps(source_size, target_size, 2, even_start ? FoldStart::clamped_even : FoldStart::clamped,
                             fold_weight_pairs, table);
}

// ---- Transposes between rows and the per-value vectors of 16 rows.

// In-lane 8x8 transpose of 16-bit values: lane L of r[j] holds 8 values of
// row j (lane 0) or row j + 8 (lane 1); afterwards lane L of r[m] holds
// value m of rows 0-7 (lane 0) or 8-15 (lane 1).
AVX2_INLINE void transpose_8x8_lanes(__m256i r[8]) {
    __m256i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i + 0] = _mm256_unpacklo_epi32(t[4 * i + 0], t[4 * i + 2]);
        u[4 * i + 1] = _mm256_unpackhi_epi32(t[4 * i + 0], t[4 * i + 2]);
        u[4 * i + 2] = _mm256_unpacklo_epi32(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm256_unpackhi_epi32(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[2 * i] = _mm256_unpacklo_epi64(u[i], u[i + 4]);
        r[2 * i + 1] = _mm256_unpackhi_epi64(u[i], u[i + 4]);
    }
}

AVX2_INLINE __m256i load_row_pair(const std::int16_t* lo, const std::int16_t* hi) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Bytes [s, s + 16) of this are the VPSHUFB control that moves a lane's
// bytes s .. 15 down to 0 .. 15 - s and zeros the rest.
alignas(32) constexpr std::int8_t lane_shift_control[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128};

// Rows j and j + 8 of `rows` at value `at`; with SHIFT, their values moved
// down by `shift` (a lane_shift_control), zeros after them. With SPACED,
// row j + 8 lies `spacing` values after row j (not read from `rows`).
template <bool SHIFT, bool SPACED>
AVX2_INLINE __m256i load_rows(const std::int16_t* const rows[block_rows], int j, int at, __m256i shift,
                              std::ptrdiff_t spacing) {
    const std::int16_t* const lo = rows[j] + at;
    const __m256i x = load_row_pair(lo, SPACED ? lo + spacing : rows[j + 8] + at);
    return SHIFT ? _mm256_shuffle_epi8(x, shift) : x;
}

// The first two steps of transpose_8x8_lanes on rows 0-3 and 8-11 of `rows`
// at value `at`: u[k] holds values 2k (lower 8 bytes of each lane) and
// 2k + 1 (upper 8 bytes) of the 4 rows.
template <bool SPACED, bool SHIFT = false>
AVX2_INLINE void transpose_4_row_pairs(const std::int16_t* const rows[block_rows], int at, std::ptrdiff_t spacing,
                                       __m256i u[4], __m256i shift = _mm256_setzero_si256()) {
    __m256i a = load_rows<SHIFT, SPACED>(rows, 0, at, shift, spacing);
    __m256i b = load_rows<SHIFT, SPACED>(rows, 1, at, shift, spacing);
    const __m256i t0 = _mm256_unpacklo_epi16(a, b);
    const __m256i t1 = _mm256_unpackhi_epi16(a, b);
    a = load_rows<SHIFT, SPACED>(rows, 2, at, shift, spacing);
    b = load_rows<SHIFT, SPACED>(rows, 3, at, shift, spacing);
    const __m256i t2 = _mm256_unpacklo_epi16(a, b);
    const __m256i t3 = _mm256_unpackhi_epi16(a, b);
    u[0] = _mm256_unpacklo_epi32(t0, t2);
    u[1] = _mm256_unpackhi_epi32(t0, t2);
    u[2] = _mm256_unpacklo_epi32(t1, t3);
    u[3] = _mm256_unpackhi_epi32(t1, t3);
}

// The pair vector of value v (64 bytes at pairs + 64 v) holds its 16 rows
// interleaved with those of value v + 3, the same component of the next
// column, as one multiply-add by a weight pair needs them: rows 0-3 and
// 8-11 in its lower half, rows 4-7 and 12-15 in its upper half. Each half
// comes from 8 rows alone, so the halves are made in two passes over the
// values: a pass holds the 4 vectors of transpose_4_row_pairs, their swaps
// and 2 vectors carried to the next group of 8 values, which the 8 registers
// of 32-bit code hold (the whole vectors at once needed 11, and spilled).

// u with the two halves of each lane swapped: value 2k + 1 lower, 2k upper,
// so that one unpack interleaves values of either parity.
AVX2_INLINE __m256i swap_values(__m256i u) { return _mm256_shuffle_epi32(u, 0x4e); }

AVX2_INLINE void store_half(char* half, int v, __m256i x) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(half + 64 * v), x);
}

// The halves of values g .. g + count - 1 (count 1 to 8) from the u of the
// group of 8 values from g: those of g .. g + 4 paired within the group,
// with CARRIED also those of g - 3 .. g - 1, from c2 and c3 (u[2] and u[3] of
// the group before).
template <bool CARRIED>
AVX2_INLINE void store_group_halves(char* half, int g, int count, const __m256i u[4], __m256i c2, __m256i c3) {
    const __m256i s0 = swap_values(u[0]);
    if (CARRIED) {
        store_half(half, g - 3, _mm256_unpackhi_epi16(c2, s0));
        store_half(half, g - 2, _mm256_unpacklo_epi16(c3, s0));
    }
    const __m256i s1 = swap_values(u[1]);
    if (CARRIED) store_half(half, g - 1, _mm256_unpackhi_epi16(c3, s1));
    store_half(half, g, _mm256_unpacklo_epi16(u[0], s1));
    const __m256i s2 = swap_values(u[2]);
    if (count > 1) store_half(half, g + 1, _mm256_unpackhi_epi16(u[0], s2));
    if (count > 2) store_half(half, g + 2, _mm256_unpacklo_epi16(u[1], s2));
    const __m256i s3 = swap_values(u[3]);
    if (count > 3) store_half(half, g + 3, _mm256_unpackhi_epi16(u[1], s3));
    if (count > 4) store_half(half, g + 4, _mm256_unpacklo_epi16(u[2], s3));
}

// The halves of the first `count` (1 to 3) of values g - 3 .. g - 1, the
// last pixel, paired with zeros, which only a weight of 0 ever meets; c2
// and c3 are u[2] and u[3] of the group before g.
AVX2_INLINE void store_last_halves(char* half, int g, int count, __m256i c2, __m256i c3) {
    const __m256i zero = _mm256_setzero_si256();
    store_half(half, g - 3, _mm256_unpackhi_epi16(c2, zero));
    if (count > 1) store_half(half, g - 2, _mm256_unpacklo_epi16(c3, zero));
    if (count > 2) store_half(half, g - 1, _mm256_unpackhi_epi16(c3, zero));
}

// One pass: the halves of values [0, n) at `half` from values [v0, v0 + n)
// of rows 0-3 and 8-11 of `rows` (SPACED: see load_rows); with n < 8, rows
// of 8 values with zeros after the n.
template <bool SPACED>
AVX2_INLINE void pair_halves(const std::int16_t* const rows[block_rows], int v0, int n, std::ptrdiff_t spacing,
                             char* half) {
    __m256i u[4] = {};  // set before any use (n > 0); zeros keep the compiler from warning
    int g = 0;
    if (n >= 8) {
        transpose_4_row_pairs<SPACED>(rows, v0, spacing, u);
        store_group_halves<false>(half, 0, 8, u, u[2], u[3]);
        for (g = 8; g + 8 <= n; g += 8) {
            const __m256i c2 = u[2], c3 = u[3];
            transpose_4_row_pairs<SPACED>(rows, v0 + g, spacing, u);
            store_group_halves<true>(half, g, 8, u, c2, c3);
        }
    }
    const int rest = n - g;
    if (rest == 0) {
        store_last_halves(half, g, 3, u[2], u[3]);
        return;
    }
    if (g > 0) {
        // The last values from the 8 that end with them, moved down to the
        // vector's start with zeros after them: zeros also pair the last pixel.
        const __m256i c2 = u[2], c3 = u[3];
        const __m256i shift = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_shift_control + 2 * (8 - rest))));
        transpose_4_row_pairs<SPACED, true>(rows, v0 + n - 8, spacing, u, shift);
        store_group_halves<true>(half, g, rest, u, c2, c3);
    } else {
        transpose_4_row_pairs<SPACED>(rows, v0, spacing, u);
        store_group_halves<false>(half, 0, rest, u, u[2], u[3]);
    }
    if (rest > 5) store_last_halves(half, g + 8, rest - 5, u[2], u[3]);
}

// Values [v0, v0 + n) of 16 rows (n a multiple of 3, whole pixels) into the
// pair vectors of values 0 .. n - 1; the last pixel is paired with zeros,
// which only a weight of 0 ever meets. Reads nothing past value v0 + n - 1.
AVX2_FN void transpose_rows_to_pairs(const std::int16_t* const rows[block_rows], int v0, int n, char* pairs) {
    if (n < 8) {
        // Fewer than 8 values in all: through a zero-filled copy.
        alignas(32) std::int16_t tail[block_rows][8] = {};
        const std::int16_t* tail_rows[block_rows];
        for (int j = 0; j < block_rows; ++j) {
            std::memcpy(tail[j], rows[j] + v0, sizeof(std::int16_t) * n);
            tail_rows[j] = tail[j];
        }
        for (int h = 0; h < 2; ++h) pair_halves<false>(tail_rows + 4 * h, 0, n, 0, pairs + 32 * h);
        return;
    }
    // Rows of one frame, evenly spaced but where a frame's last block repeats
    // its last row: then row j + 8 is found from row j, and a group reads 4
    // row pointers instead of 8 (32-bit code holds none in registers).
    const std::ptrdiff_t spacing = rows[8] - rows[0];
    bool spaced = true;
    for (int j = 1; j < 8; ++j) spaced = spaced && rows[j + 8] - rows[j] == spacing;
#pragma GCC unroll 1
    for (int h = 0; h < 2; ++h) {
        if (spaced)
            pair_halves<true>(rows + 4 * h, v0, n, spacing, pairs + 32 * h);
        else
            pair_halves<false>(rows + 4 * h, v0, n, 0, pairs + 32 * h);
    }
}

// The inverse: vector m of `in` holds value v0 + m of the 16 rows; writes
// values [v0, v0 + n) of the first `row_count` rows and nothing else.
AVX2_FN void transpose_rows_out(const std::int16_t* in, int n, std::int16_t* const rows[block_rows], int row_count,
                                int v0) {
    __m256i r[8];
    int g = 0;
    for (; g + 8 <= n; g += 8) {
        for (int m = 0; m < 8; ++m) r[m] = _mm256_load_si256(reinterpret_cast<const __m256i*>(in + (g + m) * 16));
        transpose_8x8_lanes(r);
        if (row_count == block_rows) {
            for (int j = 0; j < 8; ++j) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[j] + v0 + g), _mm256_castsi256_si128(r[j]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[j + 8] + v0 + g), _mm256_extracti128_si256(r[j], 1));
            }
            continue;
        }
        for (int j = 0; j < 8 && j < row_count; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[j] + v0 + g), _mm256_castsi256_si128(r[j]));
        for (int j = 0; j + 8 < row_count; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[j + 8] + v0 + g), _mm256_extracti128_si256(r[j], 1));
    }
    const int rest = n - g;
    if (rest == 0) return;
    for (int m = 0; m < 8; ++m)
        r[m] = m < rest ? _mm256_load_si256(reinterpret_cast<const __m256i*>(in + (g + m) * 16))
                        : _mm256_setzero_si256();
    transpose_8x8_lanes(r);
    alignas(32) std::int16_t tail[block_rows][8];
    for (int j = 0; j < 8; ++j) {
        _mm_store_si128(reinterpret_cast<__m128i*>(tail[j]), _mm256_castsi256_si128(r[j]));
        _mm_store_si128(reinterpret_cast<__m128i*>(tail[j + 8]), _mm256_extracti128_si256(r[j], 1));
    }
    for (int j = 0; j < row_count; ++j) std::memcpy(rows[j] + v0 + g, tail[j], sizeof(std::int16_t) * rest);
}

// The inverse into pairs of rows: vector m of `in` holds value v0 + m of the
// 16 rows (v0 a multiple of 16). Pair row k (rows 2k and 2k + 1, `pair_stride`
// bytes apart) receives, per group of 16 values, the two rows' values
// interleaved as v_groups_paired reads them: values 0-3 and 8-11, then 4-7
// and 12-15. Values past n are written as zeros up to the group's end.
//
// Each 32 bytes of a pair row comes from one in-lane 4x4 transpose of 32-bit
// (row pair) elements, whose inputs pair the 8 rows of values 4h + m and
// 8 + 4h + m as they are loaded: no lane-crossing shuffle, and a transpose
// needs at most 6 vectors (32-bit code has 8 registers). With PARTIAL, values
// from `count` on are read as zeros.
template <bool PARTIAL>
AVX2_INLINE void pair_rows_of_group(const std::int16_t* group, int count, char* out, std::ptrdiff_t pair_stride) {
    // Rows 0-7 make pair rows 0-3, rows 8-15 pair rows 4-7.
#pragma GCC unroll 2
    for (int r = 0; r < 2; ++r, out += 4 * pair_stride) {
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            __m256i x[4];
            for (int m = 0; m < 4; ++m) {
                const int v = 4 * h + m;
                const std::int16_t* lo = group + 16 * v + 8 * r;
                if (!PARTIAL) {
                    x[m] = load_row_pair(lo, lo + 16 * 8);
                    continue;
                }
                const __m128i zero = _mm_setzero_si128();
                const __m128i a = v < count ? _mm_load_si128(reinterpret_cast<const __m128i*>(lo)) : zero;
                const __m128i b = v + 8 < count ? _mm_load_si128(reinterpret_cast<const __m128i*>(lo + 16 * 8)) : zero;
                x[m] = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
            }
            const __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]);
            const __m256i t1 = _mm256_unpackhi_epi32(x[0], x[1]);
            const __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]);
            const __m256i t3 = _mm256_unpackhi_epi32(x[2], x[3]);
            char* row = out + 32 * h;
            _mm256_store_si256(reinterpret_cast<__m256i*>(row), _mm256_unpacklo_epi64(t0, t2));
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + pair_stride), _mm256_unpackhi_epi64(t0, t2));
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + 2 * pair_stride), _mm256_unpacklo_epi64(t1, t3));
            _mm256_store_si256(reinterpret_cast<__m256i*>(row + 3 * pair_stride), _mm256_unpackhi_epi64(t1, t3));
        }
    }
}

AVX2_FN void transpose_to_pair_rows(const std::int16_t* in, int n, char* pair_rows, std::ptrdiff_t pair_stride,
                                    int v0) {
    char* base = pair_rows + static_cast<std::ptrdiff_t>(v0) * 4;
    int g = 0;
    for (; g + 16 <= n; g += 16, base += 64) pair_rows_of_group<false>(in + 16 * g, 16, base, pair_stride);
    if (g < n) pair_rows_of_group<true>(in + 16 * g, n - g, base, pair_stride);
}

// ---- Horizontal pass.

// Adds a product to an accumulator in this order: left free, the compiler
// regroups the unrolled sums of a whole output into a tree whose partial sums
// no longer fit the registers.
AVX2_INLINE __m256i accumulate(__m256i acc, __m256i product) {
    acc = _mm256_add_epi32(acc, product);
    __asm__("" : "+x"(acc));
    return acc;
}

// Accumulators start at the rounding bias, so that only the shift remains.
AVX2_INLINE __m256i rounding_bias() { return _mm256_set1_epi32(8192); }

// Two accumulators (rows 0-3, 8-11 and 4-7, 12-15) to 16 rows in order.
AVX2_INLINE __m256i shift_pack(__m256i lo, __m256i hi) {
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 14), _mm256_srai_epi32(hi, 14));
}

// Components [K0, K0 + NK) of one output for 16 rows; `column` is the output's
// first clamped column in the interleaved buffer, `out` its 3 result vectors.
// All three components at once: 6 accumulators and the weight take 7
// vector registers, which the 8 of 32-bit code hold as well (the loads fold
// into the multiply-adds).
// PAIRS > 0 fixes the pair count at compile time (the common counts unroll).
template <int K0, int NK, int PAIRS>
AVX2_INLINE void h_output(const char* column, TapPairs taps, char* out) {
    __m256i lo[NK], hi[NK];
    for (int k = 0; k < NK; ++k) lo[k] = hi[k] = rounding_bias();
    const char* at = column + 64 * K0;
    const int pairs = PAIRS > 0 ? PAIRS : taps.count;
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p, at += 2 * pair_column_bytes) {
        const __m256i w = _mm256_set1_epi32(taps.weights[p]);
#pragma GCC unroll 3
        for (int k = 0; k < NK; ++k) {
            const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(at + 64 * k));
            const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(at + 64 * k + 32));
            lo[k] = accumulate(lo[k], _mm256_madd_epi16(a, w));
            hi[k] = accumulate(hi[k], _mm256_madd_epi16(b, w));
        }
    }
    for (int k = 0; k < NK; ++k)
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 32 * (K0 + k)), shift_pack(lo[k], hi[k]));
}

struct HChunk {
    int out_begin, out_end;  // outputs
    int col_begin, col_end;  // source columns they read
    int pairs;               // the pair count of all its outputs, or 0 when they differ
};

// The chunk of outputs starting at `o`, ending by `end_limit`: at most
// chunk_max_outputs, and as many as fit chunk_max_columns (at least
// chunk_min_outputs), cut to a multiple of 16 so that the transposes back run
// on whole groups (of 8 and of 16 values).
HChunk next_chunk(const SimdTapTable& t, int o, int end_limit) {
    HChunk c;
    c.out_begin = o;
    c.col_begin = t.first_index[o];
    int e = o + 1;
    while (e < end_limit && e - o < chunk_max_outputs) {
        const int span = last_sample(t, e) - c.col_begin + 1;
        if (span > chunk_max_columns && e - o >= chunk_min_outputs) break;
        ++e;
    }
    if (e < end_limit && e - o > 16) e = o + (e - o) / 16 * 16;
    c.out_end = e;
    c.col_end = last_sample(t, e - 1) + 1;
    c.pairs = pairs_of(t, o).count;
    for (int i = o + 1; i < e; ++i)
        if (pairs_of(t, i).count != c.pairs) c.pairs = 0;
    return c;
}

// The horizontal pass's chunks, which every block of rows walks, and the
// layout of a worker's scratch for them: the largest chunk's pair vectors,
// then its results (in whole 8-value groups for the transpose back).
struct HScratch {
    const HChunk* chunks;
    int chunk_count;
    std::size_t results_offset, bytes;
};

// The chunks of a table into `chunks` (null: only counts them).
HScratch h_scratch_layout(const SimdTapTable& t, HChunk* chunks) {
    int max_cols = 0, max_outs = 0, count = 0;
    for (int o = 0; o < t.output_count; ++count) {
        const HChunk c = next_chunk(t, o, t.output_count);
        if (chunks != nullptr) chunks[count] = c;
        if (c.col_end - c.col_begin > max_cols) max_cols = c.col_end - c.col_begin;
        if (c.out_end - c.out_begin > max_outs) max_outs = c.out_end - c.out_begin;
        o = c.out_end;
    }
    HScratch s;
    s.chunks = chunks;
    s.chunk_count = count;
    s.results_offset = static_cast<std::size_t>(max_cols) * pair_column_bytes;
    s.bytes = s.results_offset + static_cast<std::size_t>((3 * max_outs + 7) / 8) * 8 * 32;
    return s;
}

// The chunks of outputs [begin, end) into `chunks`, begin a multiple of 16;
// returns their count, at most (end - begin + 15) / 16.
int range_chunks(const SimdTapTable& t, int begin, int end, HChunk* chunks) {
    int count = 0;
    for (int o = begin; o < end; ++count) {
        chunks[count] = next_chunk(t, o, end);
        o = chunks[count].out_end;
    }
    return count;
}

// Room in a worker's scratch for the chunks of any range that starts at a
// multiple of 16 outputs: each is a part of what next_chunk takes from its
// start for at most chunk_max_outputs, and every such start is one of the
// whole row's or a multiple of 16 further.
HScratch range_scratch_bound(const SimdTapTable& t) {
    int max_cols = 0, max_outs = 0;
    for (int o = 0; o < t.output_count; o += 16) {
        const int end = t.output_count - o < chunk_max_outputs ? t.output_count : o + chunk_max_outputs;
        const HChunk c = next_chunk(t, o, end);
        if (c.col_end - c.col_begin > max_cols) max_cols = c.col_end - c.col_begin;
        if (c.out_end - c.out_begin > max_outs) max_outs = c.out_end - c.out_begin;
    }
    HScratch s{};
    s.results_offset = static_cast<std::size_t>(max_cols) * pair_column_bytes;
    s.bytes = s.results_offset + static_cast<std::size_t>((3 * max_outs + 7) / 8) * 8 * 32;
    return s;
}

template <int PAIRS>
AVX2_INLINE void h_chunk_outputs(const SimdTapTable& t, const HChunk& c, const char* pairs, char* out) {
    // The table's fields in locals: the stores of the results could alias
    // them as far as the compiler knows, and it would load them per output.
    const int* const first_index = t.first_index;
    const int* const sample_count = t.sample_count;
    const std::ptrdiff_t weight_bytes = t.output_bytes;
    const char* weights = static_cast<const char*>(folded_entries(t, c.out_begin));
    const int col_begin = c.col_begin;
    for (int i = c.out_begin; i < c.out_end; ++i, out += column_bytes, weights += weight_bytes) {
        const char* column = pairs + (first_index[i] - col_begin) * pair_column_bytes;
        const TapPairs taps{reinterpret_cast<const std::int32_t*>(weights), PAIRS > 0 ? PAIRS : (sample_count[i] + 1) / 2};
        h_output<0, 3, PAIRS>(column, taps, out);
    }
}

// Asks for the source of chunk c in 16 rows, a cache line at a time.
AVX2_INLINE void prefetch_columns(const std::int16_t* const rows[block_rows], const HChunk& c) {
    for (int j = 0; j < block_rows; ++j) {
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(rows[j] + 3 * c.col_begin) & ~std::uintptr_t{63};
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(rows[j] + 3 * c.col_end);
        for (std::uintptr_t line = begin; line < end; line += 64)
            _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
    }
}

// 16 rows of the horizontal pass into the first `row_count` rows of
// dst_rows, or with pair_rows set, into 8 pairs of rows of that layout whose
// first values are those of output `first_output` (a multiple of 16).
AVX2_FN void h_block(const SimdTapTable& t, const std::int16_t* const src_rows[block_rows],
                     std::int16_t* const dst_rows[block_rows], int row_count, char* scratch, const HScratch& layout,
                     char* pair_rows = nullptr, std::ptrdiff_t pair_stride = 0, int first_output = 0) {
    char* pairs = scratch;
    char* results = scratch + layout.results_offset;
    const HChunk* chunks = layout.chunks;
    for (int k = 0; k < layout.chunk_count; ++k) {
        const HChunk& c = chunks[k];
        // The next chunk's source while this one is computed: a chunk reads a
        // short piece of each of 16 rows, too many short streams for the
        // hardware prefetcher to follow in time.
        if (k + 1 < layout.chunk_count) prefetch_columns(src_rows, chunks[k + 1]);
        transpose_rows_to_pairs(src_rows, 3 * c.col_begin, 3 * (c.col_end - c.col_begin), pairs);
        if (c.pairs == 3)
            h_chunk_outputs<3>(t, c, pairs, results);
        else if (c.pairs == 4)
            h_chunk_outputs<4>(t, c, pairs, results);
        else if (c.pairs == 5)
            h_chunk_outputs<5>(t, c, pairs, results);
        else
            h_chunk_outputs<0>(t, c, pairs, results);
        if (pair_rows != nullptr)
            transpose_to_pair_rows(reinterpret_cast<const std::int16_t*>(results), 3 * (c.out_end - c.out_begin),
                                   pair_rows, pair_stride, 3 * (c.out_begin - first_output));
        else
            transpose_rows_out(reinterpret_cast<const std::int16_t*>(results), 3 * (c.out_end - c.out_begin),
                               dst_rows, row_count, 3 * c.out_begin);
    }
}

// Value of one output from samples `step` values apart starting at its first
// clamped sample (the same arithmetic, for the paths without scratch or
// without a whole vector).
std::int16_t output_value(TapPairs taps, const std::int16_t* x, std::ptrdiff_t step) {
    std::int32_t acc = 0;
    for (int p = 0; p < taps.count; ++p) {
        acc += weight_a(taps.weights[p]) * x[2 * p * step];
        // The zero weight of a missing last tap would meet the sample past the edge.
        if (weight_b(taps.weights[p]) != 0) acc += weight_b(taps.weights[p]) * x[(2 * p + 1) * step];
    }
    return saturate_16(acc);
}

void h_rows_scalar(const SimdTapTable& t, const char* src, char* dst, int rows, std::ptrdiff_t stride_bytes) {
    for (int r = 0; r < rows; ++r) {
        const auto* x = reinterpret_cast<const std::int16_t*>(src + r * stride_bytes);
        auto* y = reinterpret_cast<std::int16_t*>(dst + r * stride_bytes);
        for (int o = 0; o < t.output_count; ++o) {
            const int base = t.first_index[o];
            for (int k = 0; k < 3; ++k) y[o * 3 + k] = output_value(pairs_of(t, o), x + base * 3 + k, 3);
        }
    }
}

// The blocks of the horizontal pass that `feed` hands out; without scratch
// memory (null) the rows are computed one value at a time.
AVX2_FN void avx2_int_h_rows(const SimdTapTable& t, const HScratch& layout, char* scratch, const char* src,
                             char* dst, std::ptrdiff_t stride_bytes, BlockFeed feed) {
    const int block_count = (t.line_count + block_rows - 1) / block_rows;
    const std::int16_t* src_rows[block_rows];
    std::int16_t* dst_rows[block_rows];
    for (int b = feed.take(block_count); b >= 0; b = feed.take(block_count)) {
        const int r0 = b * block_rows;
        const int count = t.line_count - r0 < block_rows ? t.line_count - r0 : block_rows;
        if (scratch == nullptr) {
            h_rows_scalar(t, src + r0 * stride_bytes, dst + r0 * stride_bytes, count, stride_bytes);
            continue;
        }
        for (int j = 0; j < block_rows; ++j) {
            // Rows past the end repeat the last one: read, never written.
            const std::ptrdiff_t r = r0 + (j < count ? j : count - 1);
            src_rows[j] = reinterpret_cast<const std::int16_t*>(src + r * stride_bytes);
            dst_rows[j] = reinterpret_cast<std::int16_t*>(dst + r * stride_bytes);
        }
        h_block(t, src_rows, dst_rows, count, scratch, layout);
    }
}

// ---- Vertical pass.

// G groups of 16 values from byte `at` of the rows: `first` is the output's
// first clamped source row, `stride` the distance between rows.
template <int G>
AVX2_INLINE void v_groups(const char* first, std::ptrdiff_t stride, TapPairs taps, char* out) {
    __m256i lo[G], hi[G];
    for (int g = 0; g < G; ++g) lo[g] = hi[g] = rounding_bias();
    const char* a = first;
    const int pairs = taps.count;
    for (int p = 0; p < pairs; ++p, a += 2 * stride) {
        const __m256i w = _mm256_set1_epi32(taps.weights[p]);
        // A missing last tap would read the row after the output's last: use
        // that last row again, under its zero weight.
        const char* b = p + 1 < pairs || weight_b(taps.weights[p]) != 0 ? a + stride : a;
        for (int g = 0; g < G; ++g) {
            const __m256i xa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * g));
            const __m256i xb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * g));
            lo[g] = _mm256_add_epi32(lo[g], _mm256_madd_epi16(_mm256_unpacklo_epi16(xa, xb), w));
            hi[g] = _mm256_add_epi32(hi[g], _mm256_madd_epi16(_mm256_unpackhi_epi16(xa, xb), w));
        }
    }
    for (int g = 0; g < G; ++g) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * g), shift_pack(lo[g], hi[g]));
}

// The pair vectors of a source row within a column tile: per 16-value group,
// the row's values interleaved with the next row's (the second of a tap
// pair), built once per batch of output rows and read by all of them.
constexpr int tile_groups = 16;
constexpr int tile_row_bytes = tile_groups * 64;

// G groups of one output row from its first source row's pair vectors; the
// next pair of rows lies `pair_stride` bytes further. PAIRS > 0 fixes the
// pair count at compile time, as in h_output.
template <int G, int PAIRS = 0>
AVX2_INLINE void v_groups_paired(const char* pairs, std::ptrdiff_t pair_stride, TapPairs taps, char* out) {
    __m256i lo[G], hi[G];
    for (int g = 0; g < G; ++g) lo[g] = hi[g] = rounding_bias();
    const int count = PAIRS > 0 ? PAIRS : taps.count;
#pragma GCC unroll 8
    for (int p = 0; p < count; ++p, pairs += pair_stride) {
        const __m256i w = _mm256_set1_epi32(taps.weights[p]);
        for (int g = 0; g < G; ++g) {
            const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 64 * g));
            const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 64 * g + 32));
            lo[g] = accumulate(lo[g], _mm256_madd_epi16(a, w));
            hi[g] = accumulate(hi[g], _mm256_madd_epi16(b, w));
        }
    }
    for (int g = 0; g < G; ++g) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * g), shift_pack(lo[g], hi[g]));
}

// Source rows [first, end) that output rows [i0, i1) read.
int v_rows_first(const SimdTapTable& t, int i0) { return t.first_index[i0]; }
int v_rows_end(const SimdTapTable& t, int i1) { return last_sample(t, i1 - 1) + 1; }

// Output rows [i0, i1) of the vertical pass. `in` holds source row
// `in_first_row` and the rows after it, `in_stride` apart. The rows are
// walked in column tiles, so that what a tile needs stays in the first-level
// cache while every output row of the batch reads it. `pairs` has room for
// the tile's pair vectors of every source row the batch reads; without it
// each output row interleaves its source rows itself. With even_rows (every
// output starts at an even row) only the even rows' pair vectors are built.
AVX2_FN void v_rows(const SimdTapTable& t, int i0, int i1, const char* in, int in_first_row,
                    std::ptrdiff_t in_stride, char* dst, std::ptrdiff_t dst_stride, char* pairs, bool even_rows) {
    const int values = t.units_per_line;
    const int whole = values / 16;
#if SINCSCALE_WIDE_REGISTER_FILE
    constexpr int step = 2;
    constexpr int paired_step = 4;  // 8 accumulators, one weight, loads folded: 10 of 16 registers
#else
    constexpr int step = 1;
    constexpr int paired_step = 3;  // 6 accumulators and the weight: 7 of 8 registers
#endif
    const int r_first = v_rows_first(t, i0);
    const int r_end = v_rows_end(t, i1);
    for (int g0 = 0; g0 < whole; g0 += tile_groups) {
        const int n = whole - g0 < tile_groups ? whole - g0 : tile_groups;
        if (pairs == nullptr) {
            for (int i = i0; i < i1; ++i) {
                const TapPairs taps = pairs_of(t, i);
                const char* src = in + (t.first_index[i] - in_first_row) * in_stride + 32 * g0;
                char* out = dst + i * dst_stride + 32 * g0;
                int g = 0;
                for (; g + step <= n; g += step) v_groups<step>(src + 32 * g, in_stride, taps, out + 32 * g);
                for (; g < n; ++g) v_groups<1>(src + 32 * g, in_stride, taps, out + 32 * g);
            }
            continue;
        }
        // The batch's last row pairs with zeros, which only a weight of 0 meets.
        const int row_step = even_rows ? 2 : 1;
        for (int r = r_first; r < r_end; r += row_step) {
            const char* a = in + (r - in_first_row) * in_stride + 32 * g0;
            char* row_pairs = pairs + (r - r_first) / row_step * tile_row_bytes;
            for (int g = 0; g < n; ++g) {
                const __m256i xa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32 * g));
                const __m256i xb = r + 1 < r_end
                                       ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + in_stride + 32 * g))
                                       : _mm256_setzero_si256();
                _mm256_store_si256(reinterpret_cast<__m256i*>(row_pairs + 64 * g), _mm256_unpacklo_epi16(xa, xb));
                _mm256_store_si256(reinterpret_cast<__m256i*>(row_pairs + 64 * g + 32), _mm256_unpackhi_epi16(xa, xb));
            }
        }
        for (int i = i0; i < i1; ++i) {
            const TapPairs taps = pairs_of(t, i);
            const char* row_pairs = pairs + (t.first_index[i] - r_first) / row_step * tile_row_bytes;
            const std::ptrdiff_t pair_stride = 2 / row_step * tile_row_bytes;
            char* out = dst + i * dst_stride + 32 * g0;
            int g = 0;
            for (; g + paired_step <= n; g += paired_step)
                v_groups_paired<paired_step>(row_pairs + 64 * g, pair_stride, taps, out + 32 * g);
            for (; g + step <= n; g += step)
                v_groups_paired<step>(row_pairs + 64 * g, pair_stride, taps, out + 32 * g);
            for (; g < n; ++g) v_groups_paired<1>(row_pairs + 64 * g, pair_stride, taps, out + 32 * g);
        }
    }
    // A row's last values, fewer than 16: no load may reach past them.
    if (16 * whole == values) return;
    for (int i = i0; i < i1; ++i) {
        const auto* x =
            reinterpret_cast<const std::int16_t*>(in + (t.first_index[i] - in_first_row) * in_stride);
        auto* y = reinterpret_cast<std::int16_t*>(dst + i * dst_stride);
        for (int v = 16 * whole; v < values; ++v) y[v] = output_value(pairs_of(t, i), x + v, in_stride / 2);
    }
}

// Source rows that the largest batch of 16 output rows reads: the pair
// vectors of the vertical pass need room for a tile of each.
int v_batch_span(const SimdTapTable& t) {
    const int rows = t.line_count;
    int span = 0;
    for (int i = 0; i < rows; i += block_rows) {
        const int end = rows - i < block_rows ? rows : i + block_rows;
        if (v_rows_end(t, end) - v_rows_first(t, i) > span) span = v_rows_end(t, end) - v_rows_first(t, i);
    }
    return span;
}

// The batches of 16 output rows of the vertical pass that `feed` hands
// out; src and dst are the frames' first rows. Without memory for the pair
// vectors (null) the batches interleave as they go.
AVX2_FN void avx2_int_v_rows(const SimdTapTable& t, char* pairs, const char* src, char* dst,
                             std::ptrdiff_t stride_bytes, BlockFeed feed) {
    const int rows = t.line_count;
    const int batch_count = (rows + block_rows - 1) / block_rows;
    for (int b = feed.take(batch_count); b >= 0; b = feed.take(batch_count)) {
        const int i = b * block_rows;
        const int end = rows - i < block_rows ? rows : i + block_rows;
        v_rows(t, i, end, src, 0, stride_bytes, dst, stride_bytes, pairs, avx2_int_v_even);
    }
}

// ---- Both passes on strips.

// The whole groups [0, n_whole) of one output row in a tile, STEP groups at
// a time where they fit, fewer at the end.
template <int PAIRS, int STEP, int NEXT_STEP>
AVX2_INLINE void v_row_groups(const char* pairs, std::ptrdiff_t pair_stride, TapPairs taps, char* out, int n_whole) {
    // Groups left counted down and the pointers advanced: few general
    // registers to keep across the calls (32-bit code has 7).
    int left = n_whole;
    for (; left >= STEP; left -= STEP, pairs += 64 * STEP, out += 32 * STEP)
        v_groups_paired<STEP, PAIRS>(pairs, pair_stride, taps, out);
    for (; left >= NEXT_STEP; left -= NEXT_STEP, pairs += 64 * NEXT_STEP, out += 32 * NEXT_STEP)
        v_groups_paired<NEXT_STEP, PAIRS>(pairs, pair_stride, taps, out);
    for (; left > 0; --left, pairs += 64, out += 32) v_groups_paired<1, PAIRS>(pairs, pair_stride, taps, out);
}

// The whole groups [0, n_whole) of one output row in a tile, G groups at a
// time, with the row's PAIRS weights held in registers across its groups:
// PAIRS weights, 2 x G sums and a product fill the 8 vector registers of
// 32-bit code, which then broadcast the weights once per row instead of once
// per call. The rounding bias is added last (int32 sums wrap alike in any
// order, so the results do not change).
template <int PAIRS, int G>
AVX2_INLINE void v_row_groups_held(const char* pairs, std::ptrdiff_t pair_stride, TapPairs taps, char* out,
                                   int n_whole) {
    __m256i w[PAIRS];
    for (int p = 0; p < PAIRS; ++p) w[p] = _mm256_set1_epi32(taps.weights[p]);
    int g = 0;
    for (; g + G <= n_whole; g += G, pairs += 64 * G, out += 32 * G) {
        __m256i lo[G], hi[G];
        for (int k = 0; k < G; ++k) {
            lo[k] = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 64 * k)), w[0]);
            hi[k] = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 64 * k + 32)), w[0]);
        }
        const char* at = pairs;
        for (int p = 1; p < PAIRS; ++p) {
            at += pair_stride;
            for (int k = 0; k < G; ++k) {
                const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(at + 64 * k));
                const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(at + 64 * k + 32));
                lo[k] = accumulate(lo[k], _mm256_madd_epi16(a, w[p]));
                hi[k] = accumulate(hi[k], _mm256_madd_epi16(b, w[p]));
            }
        }
        for (int k = 0; k < G; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k),
                                shift_pack(_mm256_add_epi32(lo[k], rounding_bias()),
                                           _mm256_add_epi32(hi[k], rounding_bias())));
    }
    if (G > 1 && g < n_whole) v_row_groups_held<PAIRS, 1>(pairs, pair_stride, taps, out, n_whole - g);
}

#if !SINCSCALE_WIDE_REGISTER_FILE
__attribute__((noinline)) AVX2_FN void v_rows_from_pairs_held(const SimdTapTable& t, int i0, int i1,
                                                               const char* window, int window_first,
                                                               std::ptrdiff_t pair_stride, int values, char* dst,
                                                               std::ptrdiff_t dst_stride);
#endif

// Output rows [i0, i1) of the vertical pass from a window of pairs of rows:
// pair row k (`pair_stride` bytes from the last) holds source rows
// window_first + 2k and the next, in v_groups_paired's layout, padded to
// whole groups of 16 values. Walked in column tiles, so that a tile of the
// rows that the batch reads stays in the first-level cache. HOLD_WEIGHTS
// (32-bit code): rows of 3 and 4 pairs hold their weights in registers.
template <bool HOLD_WEIGHTS = false>
AVX2_FN void v_rows_from_pairs(const SimdTapTable& t, int i0, int i1, const char* window, int window_first,
                               std::ptrdiff_t pair_stride, int values, char* dst, std::ptrdiff_t dst_stride) {
#if !SINCSCALE_WIDE_REGISTER_FILE
    // Rows of 3 and 4 pairs (enlargements): their vertical sums 4-8% faster
    // with the weights held. Five weights leave room for one group's sums
    // only, no faster. In a function of their own: inlined here, the held
    // weights' code shifts the register allocation of the rows of five
    // pairs (reductions) and slows them by 2-4%. The batch's first row
    // picks the function; either computes rows of any pair count.
    if (!HOLD_WEIGHTS) {
        const int first_count = pairs_of(t, i0).count;
        if (first_count == 3 || first_count == 4)
            return v_rows_from_pairs_held(t, i0, i1, window, window_first, pair_stride, values, dst, dst_stride);
    }
#endif
    const int whole = values / 16;
    const int groups = (values + 15) / 16;
#if SINCSCALE_WIDE_REGISTER_FILE
    constexpr int step = 2;
    constexpr int paired_step = 4;
#else
    constexpr int step = 1;
    constexpr int paired_step = 3;
#endif
    // Tiles of whole steps: a tile's last groups would otherwise take the
    // narrower calls, each with its own weights and sums to set up.
    constexpr int tile = tile_groups / paired_step * paired_step;
    // The table's fields in locals, walked per row: the stores of the results
    // could alias them as far as the compiler knows, and it would load them
    // again per row.
    const int* const first_index = t.first_index + i0;
    const int* const sample_count = t.sample_count + i0;
    const std::ptrdiff_t weight_bytes = t.output_bytes;
    const char* const first_weights = static_cast<const char*>(folded_entries(t, i0));
    const int rows = i1 - i0;
    for (int g0 = 0; g0 < groups; g0 += tile) {
        const int n = groups - g0 < tile ? groups - g0 : tile;
        const int n_whole = whole - g0 < n ? whole - g0 : n;
        // The output's next tile, which this row reaches after every other
        // row of the batch: asked for now, it is in cache by then.
        const std::ptrdiff_t next_bytes = 32 * (groups - g0 - n < tile ? groups - g0 - n : tile);
        const char* weights = first_weights;
        char* out = dst + i0 * dst_stride + 32 * g0;
        for (int r = 0; r < rows; ++r, weights += weight_bytes, out += dst_stride) {
            const TapPairs taps{reinterpret_cast<const std::int32_t*>(weights), (sample_count[r] + 1) / 2};
            const char* pairs = window + (first_index[r] - window_first) / 2 * pair_stride + 64 * g0;
            const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(out) + 32 * n;
            for (std::uintptr_t line = next & ~std::uintptr_t{63}; line < next + next_bytes; line += 64)
                _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
#if SINCSCALE_WIDE_REGISTER_FILE
            v_row_groups<0, paired_step, step>(pairs, pair_stride, taps, out, n_whole);
#else
            // Three groups a call leave more calls, each with its pair loop to
            // enter and leave: the common pair counts unroll (3 to 5 on the
            // video sizes). Measured: 3-4% faster here, while the unrolled
            // four-group calls of 64-bit code are slower than the loop.
            if (HOLD_WEIGHTS && taps.count == 3)
                v_row_groups_held<3, 2>(pairs, pair_stride, taps, out, n_whole);
            else if (HOLD_WEIGHTS && taps.count == 4)
                v_row_groups_held<4, 1>(pairs, pair_stride, taps, out, n_whole);
            else if (HOLD_WEIGHTS)
                v_row_groups<0, paired_step, step>(pairs, pair_stride, taps, out, n_whole);
            else if (taps.count == 3)
                v_row_groups<3, paired_step, step>(pairs, pair_stride, taps, out, n_whole);
            else if (taps.count == 4)
                v_row_groups<4, paired_step, step>(pairs, pair_stride, taps, out, n_whole);
            else if (taps.count == 5)
                v_row_groups<5, paired_step, step>(pairs, pair_stride, taps, out, n_whole);
            else
                v_row_groups<0, paired_step, step>(pairs, pair_stride, taps, out, n_whole);
#endif
            if (n_whole < n) {
                // A row's last values, fewer than 16: only they are stored.
                alignas(32) std::int16_t tail[16];
                v_groups_paired<1>(pairs + 64 * n_whole, pair_stride, taps, reinterpret_cast<char*>(tail));
                std::memcpy(out + 32 * n_whole, tail, sizeof(std::int16_t) * (values - 16 * whole));
            }
        }
    }
}

#if !SINCSCALE_WIDE_REGISTER_FILE
__attribute__((noinline)) AVX2_FN void v_rows_from_pairs_held(const SimdTapTable& t, int i0, int i1,
                                                               const char* window, int window_first,
                                                               std::ptrdiff_t pair_stride, int values, char* dst,
                                                               std::ptrdiff_t dst_stride) {
    v_rows_from_pairs<true>(t, i0, i1, window, window_first, pair_stride, values, dst, dst_stride);
}
#endif

// The window of horizontal rows, as pairs of rows: whole groups of 16 values
// of `outputs` outputs per pair row, and enough rows that after dropping the
// rows the current output row no longer needs (at most tap_count remain) a
// new block of 16 always fits; the room for three more blocks makes those
// moves rare.
std::ptrdiff_t hv_pair_stride(int outputs) { return static_cast<std::ptrdiff_t>((3 * outputs + 15) / 16) * 64; }
int hv_window_rows(const SimdTapTable& v) { return (v.tap_count + 4 * block_rows + 1) / 2 * 2; }
// Beyond this (reductions by a large factor) the two passes run instead.
constexpr double hv_window_limit_bytes = 8.0 * 1024 * 1024;

// Whether both passes can run at once on these tables.
bool hv_fits(const SimdTapTable& h, const SimdTapTable& v) {
    return static_cast<double>(hv_pair_stride(h.output_count)) * hv_window_rows(v) / 2 <= hv_window_limit_bytes;
}

// The output columns of both passes at once are cut into strips, one per
// thread where the width allows, each a whole number of 16 outputs: a thread
// walks its strip's rows from the top with its own window, and no strip
// needs another's horizontal results, so a cut between strips computes
// nothing twice. Only rows that a thread takes from another's strip compute
// the source rows around the cut again, across the strip's width alone.
// A strip reads at least strip_min_columns of each source row: narrower
// pieces of 16 rows at a time read slower than the recompute they save
// (measured at 8 threads on the video sizes: 8 strips of 1/8 of the width
// made each thread's work 20% slower, 2 or 3 strips 0-7% faster than
// none). More threads than strips also divide the strips' rows.
constexpr int strip_min_columns = 600;

int hv_strip_units(const SimdTapTable& h) { return (h.output_count + 15) / 16; }

// Strips of a frame run by `owners` threads; their rows, strips x rows,
// counted in one int.
int hv_strip_count(const SimdTapTable& h, const SimdTapTable& v, int owners) {
    const long long source_columns = static_cast<long long>(h.last_index) + 1;
    const long long least_outputs = (strip_min_columns * static_cast<long long>(h.output_count) + source_columns - 1) /
                                    source_columns;
    const long long least_units = least_outputs > chunk_max_outputs ? (least_outputs + 15) / 16 : chunk_max_outputs / 16;
    const long long most = hv_strip_units(h) / least_units;
    int strips = owners < most ? owners : static_cast<int>(most);
    if (strips > INT_MAX / v.line_count) strips = INT_MAX / v.line_count;
    return strips > 1 ? strips : 1;
}

// Outputs of the widest of `strips` strips.
int hv_strip_max_outputs(const SimdTapTable& h, int strips) {
    const int outputs = 16 * ((hv_strip_units(h) + strips - 1) / strips);
    return outputs < h.output_count ? outputs : h.output_count;
}

// A strip's outputs and the chunks of the horizontal pass that make them.
struct HvStrip {
    int first_output;  // a multiple of 16
    int output_count;
    HScratch layout;
};

// Memory of one worker of both passes: the horizontal scratch, room for the
// chunks of a strip, then a window as wide as the widest strip.
struct HvScratch {
    char* scratch;
    HChunk* chunks;
    char* window;
    int capacity;
};

std::size_t hv_scratch_bytes(const HScratch& layout) { return (layout.bytes + 63) / 64 * 64; }

// What a worker holds beside its window, for strips of at most `outputs` outputs.
std::size_t hv_fixed_bytes(const HScratch& range_layout, int outputs) {
    const std::size_t chunks = sizeof(HChunk) * static_cast<std::size_t>((outputs + 15) / 16);
    return hv_scratch_bytes(range_layout) + (chunks + 63) / 64 * 64;
}

// Rows of each thread's window when `threads` threads run: hv_window_rows,
// or fewer where the threads' memory budget (worker_scratch.h) asks for it,
// down to room for one block beside the rows an output keeps (fewer than
// tap_count); 0 when not even that fits, and the two passes run instead.
int hv_window_capacity(const SimdTapTable& v, std::size_t fixed, std::ptrdiff_t pair_stride, int threads) {
    const int wanted = hv_window_rows(v);
    const int least = (v.tap_count + block_rows + 1) / 2 * 2;
    const std::size_t share = worker_scratch_share(threads);
    if (share <= fixed) return 0;
    const std::size_t pair_rows = (share - fixed) / static_cast<std::size_t>(pair_stride);
    if (pair_rows >= static_cast<std::size_t>(wanted / 2)) return wanted;
    const int rows = static_cast<int>(pair_rows) * 2;
    return rows >= least ? rows : 0;
}

// Output rows [first_row, first_row + rows) of both passes in one strip: the
// horizontal results of the source rows they need pass through a window of
// rows that stays in cache, computed 16 rows at a time (from even rows) as
// the output rows advance.
// Where a thread's window stands after its last band: a band that begins
// where the last one ended, in the same strip, goes on with the rows already
// in the window.
struct HvWindow {
    int next_row = -1;  // the output row after the last band
    int first = 0;      // source row of the window's first pair row, even
    int end = 0;        // first row not yet computed
};

// `reach` (at least first_row + rows) is where the thread expects to go on
// to: blocks of the horizontal pass run whole up to the source rows it needs.
AVX2_FN void avx2_int_hv_rows(const HvScratch& s, const HvStrip& strip, HvWindow& w, const char* src, char* dst,
                              std::ptrdiff_t stride_bytes, int first_row, int rows, int reach) {
    const SimdTapTable& h = avx2_int_h_table;
    const SimdTapTable& v = avx2_int_v_table;
    const int values = 3 * strip.output_count;
    const std::ptrdiff_t pair_stride = hv_pair_stride(strip.output_count);
    char* const window = s.window;
    const int capacity = s.capacity;
    char* const strip_dst = dst + static_cast<std::ptrdiff_t>(strip.first_output) * 6;

    const int last_needed = last_sample(v, reach - 1);
    int window_first = v.first_index[first_row];
    int window_end = window_first;  // even until the band's last block
    if (w.next_row == first_row) {
        // The last band's last block may have ended at an odd row, whose pair
        // row then holds only its first row: computed again from there.
        window_first = w.first;
        window_end = w.end / 2 * 2;
    }
    const std::int16_t* src_rows[block_rows];
    const int end_row = first_row + rows;
    for (int i = first_row; i < end_row;) {
        const int lo = v.first_index[i];
        const int hi = last_sample(v, i);
        while (window_end <= hi) {
            if (window_end - window_first + block_rows > capacity) {
                std::memmove(window, window + (lo - window_first) / 2 * pair_stride,
                             static_cast<std::size_t>((window_end - lo) / 2) * pair_stride);
                window_first = lo;
            }
            // Rows past the last needed repeat it: they only ever meet a weight of 0.
            const int count = last_needed + 1 - window_end < block_rows ? last_needed + 1 - window_end : block_rows;
            for (int j = 0; j < block_rows; ++j)
                src_rows[j] = reinterpret_cast<const std::int16_t*>(src + (window_end + (j < count ? j : count - 1)) *
                                                                               stride_bytes);
            // The next block's first chunk while this block is computed:
            // h_block asks for each next chunk of its own rows, but a new
            // block's first chunk would otherwise come cold from memory.
            const int next = window_end + count;
            if (next <= last_needed && strip.layout.chunk_count > 0) {
                const std::int16_t* next_rows[block_rows];
                for (int j = 0; j < block_rows; ++j)
                    next_rows[j] = reinterpret_cast<const std::int16_t*>(
                        src + (next + j <= last_needed ? next + j : last_needed) * stride_bytes);
                prefetch_columns(next_rows, strip.layout.chunks[0]);
            }
            h_block(h, src_rows, nullptr, count, s.scratch, strip.layout,
                    window + (window_end - window_first) / 2 * pair_stride, pair_stride, strip.first_output);
            window_end += count;
        }
        // Every output row whose source rows are all in the window, at once.
        int batch_end = i + 1;
        while (batch_end < end_row &&
               last_sample(v, batch_end) < window_end)
            ++batch_end;
        v_rows_from_pairs(v, i, batch_end, window, window_first, pair_stride, values, strip_dst, stride_bytes);
        i = batch_end;
    }
    w = HvWindow{end_row, window_first, window_end};
}

// ---- Memory of the worker threads.

struct Avx2Scratch {
    HChunk* chunks;             // the horizontal table's chunks (table memory)
    HScratch h_layout;          // layout of the horizontal pass in a worker's scratch
    HScratch range_layout;      // the same with room for the chunks of any strip
    std::size_t h_bytes;        // what one worker needs for the horizontal pass alone
    std::size_t v_pairs_bytes;  // the vertical pass's pair vectors of its widest batch
};

Avx2Scratch avx2_int_scratch;

// Whether a worker of `threads` builds the vertical pass's pair vectors: only
// within its part of the threads' budget. A batch of a large reduction reads
// many source rows; beyond that part each output row interleaves its own.
bool avx2_v_pairs_fit(int threads) {
    return avx2_int_scratch.v_pairs_bytes <= worker_scratch_share(threads);
}

// What one worker of `threads` needs for either pass alone of the current tables.
std::size_t avx2_worker_bytes(int threads) {
    const Avx2Scratch& s = avx2_int_scratch;
    return avx2_v_pairs_fit(threads) && s.v_pairs_bytes > s.h_bytes ? s.v_pairs_bytes : s.h_bytes;
}

// Thread t of n's scratch (64-byte aligned), or null without memory: the
// passes then fall back on their ways without it, and the next frame asks again.
char* avx2_worker_scratch(int thread, int threads) {
    return worker_scratch(frame_worker_scratch, thread, threads, avx2_worker_bytes(threads));
}

void free_avx2_int_scratch() {
    Avx2Scratch& s = avx2_int_scratch;
    if (s.chunks != nullptr) table_allocator.release(s.chunks);
    free_worker_scratch(frame_worker_scratch);
    s = Avx2Scratch{};
}

// After the tables: the chunks of the horizontal pass and the size of a
// worker's scratch for the passes these tables run. False without memory.
bool prepare_avx2_int_scratch(bool width_changes, bool height_changes) {
    const SimdTapTable& h = avx2_int_h_table;
    const SimdTapTable& v = avx2_int_v_table;
    Avx2Scratch& s = avx2_int_scratch;
    if (s.chunks != nullptr) table_allocator.release(s.chunks);
    s.chunks = nullptr;
    s.h_layout = HScratch{};
    s.range_layout = HScratch{};
    s.h_bytes = 0;
    s.v_pairs_bytes = 0;
    if (width_changes) {
        const int count = h_scratch_layout(h, nullptr).chunk_count;
        s.chunks = static_cast<HChunk*>(table_allocator.allocate(sizeof(HChunk) * static_cast<std::size_t>(count)));
        if (s.chunks == nullptr) return false;
        s.h_layout = h_scratch_layout(h, s.chunks);
        s.range_layout = range_scratch_bound(h);
        s.h_bytes = s.h_layout.bytes;
    }
    if (height_changes) s.v_pairs_bytes = static_cast<std::size_t>(v_batch_span(v)) * tile_row_bytes;
    // Both passes at once size their windows by the thread count (avx2_int_hv_worker).
    return true;
}

bool rebuild_avx2_int_tables(FILTER* fp, FILTER_PROC_INFO* fpip) {
    const int tw = target_width(fp, fpip);
    const int th = target_height(fp, fpip);
    const int sw = fpip->w;
    const int sh = fpip->h;

    SimdTapTable& h = avx2_int_h_table;
    SimdTapTable& v = avx2_int_v_table;
    h.units_per_line = tw;
    h.line_count = sh;
    h.stride_bytes = fpip->max_w * 6;
    v.units_per_line = 3 * tw;  // values per row
    v.line_count = th;
    v.stride_bytes = fpip->max_w * 6;
    // Both passes at once need the even starts; so does a shrinking height,
    // whose outputs then never take an extra pair.
    avx2_int_v_even = th < sh || tw != sw;
    if ((tw == sw || build_avx2_int_taps(sw, tw, false, &h)) &&
        (th == sh || build_avx2_int_taps(sh, th, avx2_int_v_even, &v)) && prepare_avx2_int_scratch(tw != sw, th != sh))
        return true;
    avx2_int_free_tables();
    return false;
}

// ---- The passes through the worker threads, or directly.

// Both passes over the worker threads: the rows of every column strip, strip
// after strip, in BandShares (see work_schedule.h). Each thread works through
// its share from the front, so that its window of source rows advances with
// it and the rows around a share's ends are computed twice only once per
// thread.
//
// This frame's shares of the pass of both at once, one per thread that can
// have memory; and the strips' rows completed, which the frame checks after
// the call.
struct HvJob {
    FILTER_PROC_INFO* fpip;
    alignas(64) std::atomic<int> rows_done;
    std::atomic<int> threads;  // the host's thread count, as its workers see it
    BandShares bands;
};

HOST_ENTRY void HOST_CDECL avx2_int_hv_worker(int thread, int threads, void*, void* param) {
    HvJob* job = static_cast<HvJob*>(param);
    job->threads.store(threads, std::memory_order_relaxed);
    const SimdTapTable& h = avx2_int_h_table;
    const SimdTapTable& v = avx2_int_v_table;
    const Avx2Scratch& memory = avx2_int_scratch;
    const int owners = threads < band_share_slots ? threads : band_share_slots;
    const int strips = hv_strip_count(h, v, owners);
    const int rows = v.line_count;
    // Every thread counts the same items, before any takes one.
    job->bands.items.store(strips * rows, std::memory_order_relaxed);
    // The same for every thread: where the windows do not fit, none takes rows.
    const int widest = hv_strip_max_outputs(h, strips);
    const std::size_t fixed = hv_fixed_bytes(memory.range_layout, widest);
    const std::ptrdiff_t widest_stride = hv_pair_stride(widest);
    const int capacity = hv_window_capacity(v, fixed, widest_stride, threads);
    if (capacity == 0) return;
    // Every thread's memory is made on its first call, whether work is left
    // for it or not, so that later frames of these sizes allocate nothing.
    const std::size_t hv_bytes = fixed + static_cast<std::size_t>(widest_stride) * (capacity / 2);
    const std::size_t pass_bytes = avx2_worker_bytes(threads);
    char* scratch =
        worker_scratch(frame_worker_scratch, thread, threads, hv_bytes > pass_bytes ? hv_bytes : pass_bytes);
    // Without memory this thread takes no rows; the others take its share.
    if (scratch == nullptr) return;
    const HvScratch s{scratch, reinterpret_cast<HChunk*>(scratch + hv_scratch_bytes(memory.range_layout)),
                      scratch + fixed, capacity};
    FILTER_PROC_INFO* fpip = job->fpip;
    const char* src = reinterpret_cast<const char*>(fpip->ycp_edit);
    char* dst = reinterpret_cast<char*>(fpip->ycp_temp);
    const std::ptrdiff_t stride_bytes = static_cast<std::ptrdiff_t>(fpip->max_w) * 6;
    const int units = hv_strip_units(h);
    HvStrip strip{0, 0, HScratch{}};
    int strip_index = -1;
    HvWindow window;
    int done = 0;
    for (;;) {
        int reach = 0;
        ThreadShare band = take_own_band(job->bands, thread, owners, &reach);
        if (band.count == 0) band = take_other_band(job->bands, thread, owners, &reach);
        if (band.count == 0) break;
        // Items run strip after strip; a band spans strips only where
        // there are more threads than strips.
        const int band_end = band.start + band.count;
        for (int item = band.start; item < band_end;) {
            const int k = item / rows;
            const int strip_end = (k + 1) * rows;
            const int piece_end = band_end < strip_end ? band_end : strip_end;
            if (k != strip_index) {
                const ThreadShare u = thread_share(units, k, strips);
                const int first = 16 * u.start;
                const int end = 16 * (u.start + u.count) < h.output_count ? 16 * (u.start + u.count) : h.output_count;
                strip = HvStrip{first, end - first, memory.range_layout};
                if (strips == 1) {
                    strip.layout = memory.h_layout;
                } else {
                    strip.layout.chunks = s.chunks;
                    strip.layout.chunk_count = range_chunks(h, first, end, s.chunks);
                }
                strip_index = k;
                window = HvWindow{};
            }
            avx2_int_hv_rows(s, strip, window, src, dst, stride_bytes, item - k * rows, piece_end - item,
                             (reach < strip_end ? reach : strip_end) - k * rows);
            item = piece_end;
        }
        done += band.count;
    }
    job->rows_done.fetch_add(done, std::memory_order_relaxed);
}

// The least output rows a thread takes from another's share. A band taken
// apart computes the source rows around the cut twice, in whole blocks of 16
// (a kernel's width, and the rest of a block at either end: measured, close
// to two blocks per cut), so the part taken spans at least two blocks of
// source rows: no more work for the cut than for the rows taken. On
// enlargements that is more output rows than on reductions.
int hv_band_min_items(const SimdTapTable& v) {
    const long long source_rows = static_cast<long long>(v.last_index) + 1;
    const long long wanted = (2LL * block_rows * v.line_count + source_rows - 1) / source_rows;
    return wanted > band_min_items ? static_cast<int>(wanted < v.line_count ? wanted : v.line_count) : band_min_items;
}

// False when it could not run (no thread had memory): the two passes then run.
HOST_ENTRY bool avx2_int_hv_frame(FILTER* fp, FILTER_PROC_INFO* fpip) {
    if (!avx2_int_v_even || !hv_fits(avx2_int_h_table, avx2_int_v_table)) return false;
    HvJob job;
    job.fpip = fpip;
    job.bands.min_items = hv_band_min_items(avx2_int_v_table);
    job.rows_done.store(0, std::memory_order_relaxed);
    job.threads.store(0, std::memory_order_relaxed);
    const auto exec = fp->exfunc != nullptr ? fp->exfunc->exec_multi_thread_func : nullptr;
    if (exec != nullptr)
        exec(avx2_int_hv_worker, fp, &job);
    else
        avx2_int_hv_worker(0, 1, fp, &job);
    // Memory of thread indices this host no longer runs.
    release_worker_scratch_beyond(frame_worker_scratch, job.threads.load(std::memory_order_relaxed));
    // Taken rows are always completed; no items counted, no worker ran.
    const int items = job.bands.items.load(std::memory_order_relaxed);
    return items > 0 && job.rows_done.load(std::memory_order_relaxed) >= items;
}

// Blocks not yet taken in this frame's pass through the worker threads.
BlockCounter h_next_block;
BlockCounter v_next_batch;

void h_pass_on(FILTER_PROC_INFO* fpip, int thread, int threads, BlockFeed feed) {
    avx2_int_h_rows(avx2_int_h_table, avx2_int_scratch.h_layout, avx2_worker_scratch(thread, threads),
                    reinterpret_cast<const char*>(fpip->ycp_edit), reinterpret_cast<char*>(fpip->ycp_temp),
                    static_cast<std::ptrdiff_t>(fpip->max_w) * 6, feed);
}
void v_pass_on(FILTER_PROC_INFO* fpip, int thread, int threads, BlockFeed feed) {
    char* pairs = avx2_v_pairs_fit(threads) ? avx2_worker_scratch(thread, threads) : nullptr;
    avx2_int_v_rows(avx2_int_v_table, pairs, reinterpret_cast<const char*>(fpip->ycp_edit),
                    reinterpret_cast<char*>(fpip->ycp_temp), static_cast<std::ptrdiff_t>(fpip->max_w) * 6, feed);
}

HOST_ENTRY void avx2_int_h_pass(FILTER_PROC_INFO* fpip) { h_pass_on(fpip, 0, 1, BlockFeed{nullptr, 0}); }
HOST_ENTRY void avx2_int_v_pass(FILTER_PROC_INFO* fpip) { v_pass_on(fpip, 0, 1, BlockFeed{nullptr, 0}); }

HOST_ENTRY void HOST_CDECL avx2_int_h_worker(int thread, int threads, void*, void* fpip) {
    h_pass_on(static_cast<FILTER_PROC_INFO*>(fpip), thread, threads, BlockFeed{&h_next_block.next, 0});
}
HOST_ENTRY void HOST_CDECL avx2_int_v_worker(int thread, int threads, void*, void* fpip) {
    v_pass_on(static_cast<FILTER_PROC_INFO*>(fpip), thread, threads, BlockFeed{&v_next_batch.next, 0});
}

const ResizePath avx2_int_path = {rebuild_avx2_int_tables, avx2_int_h_pass,   avx2_int_v_pass,
                                  avx2_int_h_worker,       avx2_int_v_worker, avx2_int_hv_frame};

}  // namespace

HOST_ENTRY BOOL HOST_CDECL func_proc_avx2_int(FILTER* fp, FILTER_PROC_INFO* fpip) {
    // Frames run one at a time on the filtering thread: each pass's workers
    // start from the first block.
    h_next_block.next.store(0, std::memory_order_relaxed);
    v_next_batch.next.store(0, std::memory_order_relaxed);
    return run_resize_frame(avx2_int_path, fp, fpip);
}

void avx2_int_start_tables() {
    avx2_int_h_table = SimdTapTable{};
    avx2_int_v_table = SimdTapTable{};
}

// Frees the tables and the worker threads' scratch that goes with them.
void avx2_int_free_tables() {
    free_tap_table(&avx2_int_h_table);
    free_tap_table(&avx2_int_v_table);
    free_avx2_int_scratch();
}
