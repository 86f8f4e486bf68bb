// SSE2 float path: the SSE float design in double precision, two lanes per
// register; a pixel or a vertical group of four values is two registers.
#include <emmintrin.h>
#include <xmmintrin.h>
#include <mmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resample/paths.h"
#include "resample/register_file.h"
#include "resample/resize_driver.h"
#include "resample/simd_path_shell.h"

SimdTapTable sse2_float_h_table;
SimdTapTable sse2_float_v_table;

void sse2_float_h_kernel(const SimdTapTable& table, const void* src, void* dst, int line_count);
// value_count: values of each row, from src on, that lie inside the row; the
// surplus lanes of a partial last group are never stored.
void sse2_float_v_kernel(const SimdTapTable& table, const void* src, void* dst, int group_count, int value_count);

#define SSE2_INLINE static inline __attribute__((target("mmx,sse2"), always_inline))
#define SSE2_KERNEL __attribute__((target("mmx,sse2")))

namespace {

// Tap counts up to this take the vertical kernel's ring of converted rows;
// larger reductions take the per-group loop.
constexpr int stack_taps = 128;
// Source pixels converted to doubles at once by the horizontal kernel.
constexpr int row_chunk = 256;
// Source rows between the row the vertical kernel converts and the row it prefetches.
constexpr int prefetch_rows = 4;
// Four-value groups in the vertical kernel's ring of converted source rows (32 KB).
constexpr int ring_quads = 1024;

// The weight stays a double quotient, each stored twice; taps that clamp to
// one sample are added in tap order from zero, as the edge weights always
// were. Computed with SSE2 so that 32-bit builds round as 64-bit ones.
__attribute__((target("sse2"))) void fold_weights(void* entries, const int* slot, double* raw, double sum, int taps,
                                                   void*) {
    double* out = static_cast<double*>(entries);
    const __m128d total = _mm_set1_pd(sum);
    for (int j = 0; j < taps; ++j) {
        double* entry = out + 2 * slot[j];
        _mm_store_pd(entry, _mm_add_pd(_mm_load_pd(entry), _mm_div_pd(_mm_set1_pd(raw[j]), total)));
    }
}

bool build_float_taps(int source_size, int target_size, SimdTapTable* table) {
    return build_folded_taps(source_size, target_size, 16, FoldStart::inside, fold_weights, table);
}

// Four values as doubles, (0, 1) and (2, 3).
struct Quad {
    __m128d lo;
    __m128d hi;
};

// Four signed 16-bit values in the low 8 bytes, converted exactly.
SSE2_INLINE Quad to_doubles(__m128i v) {
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    return Quad{_mm_cvtepi32_pd(wide), _mm_cvtepi32_pd(_mm_srli_si128(wide, 8))};
}

SSE2_INLINE __m128i load_8(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// y, cb, cr of one pixel and a zero, without reading past its 6 bytes.
SSE2_INLINE __m128i load_pixel_exact(const std::uint8_t* p) {
    std::uint32_t ycb;
    std::uint16_t cr;
    std::memcpy(&ycb, p, 4);
    std::memcpy(&cr, p + 4, 2);
    return _mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int>(ycb)), cr, 2);
}

// Pixel k of a row as (y, cb), (cr, spare).
SSE2_INLINE Quad pixel_at(const std::uint8_t* row, int k, int wide_last) {
    return to_doubles(k <= wide_last ? load_8(row + 6 * k) : load_pixel_exact(row + 6 * k));
}

SSE2_INLINE void add_product(Quad& acc, __m128d w, const Quad& x) {
    acc.lo = _mm_add_pd(acc.lo, _mm_mul_pd(w, x.lo));
    acc.hi = _mm_add_pd(acc.hi, _mm_mul_pd(w, x.hi));
}

// Rounding of sums already biased by round_bias_double (|v| < 2^31 here):
// floor_quad gives the floors of four, lo's two lanes then hi's, as 32-bit
// integers; pixel_pair_words those of a pixel pair saturated to 16 bits,
// y, cb, cr of the first row in the low 8 bytes and of the second in the
// high 8 (the fourth word of each is spare). 32-bit code too rounds this
// way, though it reloads the constant from the stack: a truncating
// conversion and its conversion back took longer than those reloads,
// markedly so on a core slowed by work beside it.
// floor(v) of two lanes as 32-bit integers in dwords 0 and 2.
SSE2_INLINE __m128i round_biased_lanes(__m128d v) {
    // Adding 1.5 * 2^52 rounds to the nearest integer, which then sits in the
    // low dword of the sum's bits; where that went up, the all-ones compare
    // mask adds -1 and gives the floor.
    const __m128d magic = _mm_set1_pd(6755399441055744.0);
    const __m128d s = _mm_add_pd(v, magic);
    const __m128d up = _mm_cmplt_pd(v, _mm_sub_pd(s, magic));
    return _mm_add_epi32(_mm_castpd_si128(s), _mm_castpd_si128(up));
}

SSE2_INLINE __m128i floor_quad(__m128d lo, __m128d hi) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(round_biased_lanes(lo)),
                                           _mm_castsi128_ps(round_biased_lanes(hi)), _MM_SHUFFLE(2, 0, 2, 0)));
}

SSE2_INLINE __m128i pixel_pair_words(__m128d y_pair, __m128d cb_pair, __m128d cr_pair) {
    const __m128i y = round_biased_lanes(y_pair);
    const __m128i cb = round_biased_lanes(cb_pair);
    const __m128i cr = round_biased_lanes(cr_pair);
    const __m128i first = _mm_unpacklo_epi64(_mm_unpacklo_epi32(y, cb), cr);  // y, cb, cr, -
    const __m128i second = _mm_unpacklo_epi64(_mm_unpackhi_epi32(y, cb), _mm_unpackhi_epi64(cr, cr));
    return _mm_packs_epi32(first, second);
}

// The sums with the rounding bias added. Kernels bias all the sums they
// hold before rounding any: then the bias need not stay in a register while
// they round, and 32-bit code has none to spare for it.
SSE2_INLINE Quad with_round_bias(const Quad& acc) {
    const __m128d bias = _mm_load_pd(round_bias_double);
    return Quad{_mm_add_pd(acc.lo, bias), _mm_add_pd(acc.hi, bias)};
}

// Four biased sums rounded down, saturated to 16 bits, in the low 8 bytes.
SSE2_INLINE __m128i round_saturate(const Quad& v) {
    const __m128i both = floor_quad(v.lo, v.hi);
    return _mm_packs_epi32(both, both);
}

SSE2_INLINE void store_pixel(std::uint8_t* d, __m128i packed) {
    const std::uint32_t ycb = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    const std::uint16_t cr = static_cast<std::uint16_t>(_mm_extract_epi16(packed, 2));
    std::memcpy(d, &ycb, 4);
    std::memcpy(d + 4, &cr, 2);
}

SSE2_INLINE Quad zero_quad() { return Quad{_mm_setzero_pd(), _mm_setzero_pd()}; }

// One pixel of two rows, component by component: (y, y'), (cb, cb'), (cr, cr').
struct PixelPair {
    __m128d y;
    __m128d cb;
    __m128d cr;
};

SSE2_INLINE PixelPair pixel_pair_at(const std::uint8_t* row0, const std::uint8_t* row1, int k, int wide_last) {
    const __m128i a = k <= wide_last ? load_8(row0 + 6 * k) : load_pixel_exact(row0 + 6 * k);
    const __m128i b = k <= wide_last ? load_8(row1 + 6 * k) : load_pixel_exact(row1 + 6 * k);
    const __m128i ab = _mm_unpacklo_epi16(a, b);
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(ab, ab), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(ab, ab), 16);
    return PixelPair{_mm_cvtepi32_pd(lo), _mm_cvtepi32_pd(_mm_srli_si128(lo, 8)), _mm_cvtepi32_pd(hi)};
}

// Pixels k and k + 1 of two rows into out[0] and out[1], from one 16-byte
// load a row (the caller keeps those inside the rows).
SSE2_INLINE void two_pixel_pairs_at(const std::uint8_t* row0, const std::uint8_t* row1, int k, PixelPair* out) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 6 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 6 * k));
    const __m128i lo = _mm_unpacklo_epi16(a, b);
    const __m128i hi = _mm_unpackhi_epi16(a, b);
    const __m128i y_cb = _mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16);       // pixel k: y, y', cb, cb'
    const __m128i cr_next_y = _mm_srai_epi32(_mm_unpackhi_epi16(lo, lo), 16);  // cr, cr'; pixel k + 1: y, y'
    const __m128i next_cb_cr = _mm_srai_epi32(_mm_unpacklo_epi16(hi, hi), 16);  // pixel k + 1: cb, cb', cr, cr'
    out[0] = PixelPair{_mm_cvtepi32_pd(y_cb), _mm_cvtepi32_pd(_mm_srli_si128(y_cb, 8)), _mm_cvtepi32_pd(cr_next_y)};
    out[1] = PixelPair{_mm_cvtepi32_pd(_mm_srli_si128(cr_next_y, 8)), _mm_cvtepi32_pd(next_cb_cr),
                       _mm_cvtepi32_pd(_mm_srli_si128(next_cb_cr, 8))};
}

SSE2_INLINE void add_product(PixelPair& acc, __m128d w, const PixelPair& x) {
    acc.y = _mm_add_pd(acc.y, _mm_mul_pd(w, x.y));
    acc.cb = _mm_add_pd(acc.cb, _mm_mul_pd(w, x.cb));
    acc.cr = _mm_add_pd(acc.cr, _mm_mul_pd(w, x.cr));
}

// Rounds one output of two rows, its sums already biased (with_round_bias),
// and stores its pixel into each row. With wide, each store is 8 bytes: the
// 2 beyond the pixel fall on the next pixel of the row, which the caller
// stores afterwards.
SSE2_INLINE void store_pixel_pair(std::uint8_t* d0, std::uint8_t* d1, const PixelPair& v, bool wide);

// Not inlined: lambdas calling it carry no target attribute.
__attribute__((target("sse2"), noinline)) void h_output_per_tap(const std::uint8_t* row, std::uint8_t* d, int first,
                                                                 const __m128d* w, int taps, int wide_last);

SSE2_INLINE PixelPair with_round_bias(const PixelPair& acc) {
    const __m128d bias = _mm_load_pd(round_bias_double);
    return PixelPair{_mm_add_pd(acc.y, bias), _mm_add_pd(acc.cb, bias), _mm_add_pd(acc.cr, bias)};
}

SSE2_INLINE void store_pixel_pair(std::uint8_t* d0, std::uint8_t* d1, const PixelPair& v, bool wide) {
    const __m128i packed = pixel_pair_words(v.y, v.cb, v.cr);
    if (wide) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_srli_si128(packed, 8));
        return;
    }
    store_pixel(d0, packed);
    store_pixel(d1, _mm_srli_si128(packed, 8));
}

// One output through the per-tap loop (large reductions).
void h_output_per_tap(const std::uint8_t* row, std::uint8_t* d, int first, const __m128d* w, int taps, int wide_last) {
    Quad acc = zero_quad();
    for (int j = 0; j < taps; ++j) add_product(acc, w[j], pixel_at(row, first + j, wide_last));
    store_pixel(d, round_saturate(with_round_bias(acc)));
}

// Four values of a group; tail_bytes > 0 reads only that many bytes.
SSE2_INLINE Quad group_at(const std::uint8_t* p, std::size_t tail_bytes) {
    if (tail_bytes > 0) {
        std::uint8_t buf[8] = {};
        std::memcpy(buf, p, tail_bytes);
        return to_doubles(load_8(buf));
    }
    return to_doubles(load_8(p));
}

// Stores a group of biased sums (with_round_bias) rounded.
SSE2_INLINE void store_group(std::uint8_t* d, const Quad& v, std::size_t tail_bytes) {
    const __m128i packed = round_saturate(v);
    if (tail_bytes == 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
        return;
    }
    std::uint8_t out[8];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    std::memcpy(d, out, tail_bytes);
}

// One vertical group through the per-tap loop (large tap counts).
SSE2_INLINE void v_group_per_tap(const std::uint8_t* s, std::uint8_t* d, std::ptrdiff_t off, int first,
                                 const __m128d* w, int taps, int stride_bytes, std::size_t tail_bytes) {
    Quad acc = zero_quad();
    for (int j = 0; j < taps; ++j)
        add_product(acc, w[j], group_at(s + static_cast<std::ptrdiff_t>(first + j) * stride_bytes + off, tail_bytes));
    store_group(d + off, with_round_bias(acc), tail_bytes);
}

// Groups g .. g + N - 1 of one output row from the ring rows of its taps.
// With N = 3 the six sums, the weight and one product fill the eight
// registers of 32-bit code.
template <int N>
SSE2_INLINE void v_groups(const Quad* const* rows, const __m128d* w, int taps, std::ptrdiff_t g, std::uint8_t* d) {
    Quad acc[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) acc[i] = zero_quad();
    // Two taps a pass halve the loop's own counting.
#pragma GCC unroll 2
    for (int t = 0; t < taps; ++t) {
        const Quad* r = rows[t] + g;
        const __m128d wt = w[t];
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i, ++r) add_product(acc[i], wt, *r);
    }
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) acc[i] = with_round_bias(acc[i]);
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) store_group(d + 8 * (g + i), acc[i], 0);
}

// Outputs first .. first + N - 1 of a row pair, their pixels converted in
// pairs from source pixel base on. Each output's weights follow the previous
// one's at weight_step bytes. One running pointer into the weights and one
// into the pixels, the other outputs at fixed offsets from them: 32-bit code
// has no general registers to spare for a pointer per output. last_wide: the
// last output's stores may also be 8 bytes (another output follows it).
template <int N>
SSE2_INLINE void h_outputs(const PixelPair* pairs, const std::int32_t* first, int base, const __m128d* weights,
                           std::ptrdiff_t weight_step, int taps, std::uint8_t* d0, std::uint8_t* d1, bool last_wide) {
    std::ptrdiff_t pixel_offset[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) pixel_offset[i] = static_cast<std::ptrdiff_t>(first[i] - first[0]) * sizeof(PixelPair);
    const char* w = reinterpret_cast<const char*>(weights);
    const char* const w_end = w + static_cast<std::ptrdiff_t>(taps) * sizeof(__m128d);
    const char* x = reinterpret_cast<const char*>(pairs + (first[0] - base));
    PixelPair acc[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) acc[i] = PixelPair{_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    // Two taps a pass: 32-bit code's main loop, where the loop's own
    // counting is a large share of its instructions.
#pragma GCC unroll 2
    for (; w != w_end; w += sizeof(__m128d), x += sizeof(PixelPair)) {
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i)
            add_product(acc[i], _mm_load_pd(reinterpret_cast<const double*>(w + i * weight_step)),
                        *reinterpret_cast<const PixelPair*>(x + pixel_offset[i]));
    }
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) acc[i] = with_round_bias(acc[i]);
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) store_pixel_pair(d0 + 6 * i, d1 + 6 * i, acc[i], i + 1 < N || last_wide);
}

}  // namespace

SSE2_KERNEL void sse2_float_h_kernel(const SimdTapTable& shared_table, const void* src, void* dst, int line_count) {
    // The kernel's byte stores could alias the caller's record; a copy keeps
    // its fields from being loaded again after every store.
    const SimdTapTable table = shared_table;
    const std::int32_t* const first_index = table.first_index;
    const int units_per_line = table.units_per_line;
    const int taps = table.tap_count;
    const int stride_bytes = table.stride_bytes;
    // Pixels up to this index can be read with one 8-byte load inside their row.
    const int wide_last = stride_bytes >= 8 ? (stride_bytes - 8) / 6 : -1;
    // Two pixels from index k on can be read with one 16-byte load inside their row while k <= this.
    const int two_wide_last = stride_bytes >= 16 ? (stride_bytes - 16) / 6 : -1;
    const std::ptrdiff_t output_bytes = table.output_bytes;
    auto weights = [&](int o) { return static_cast<const __m128d*>(folded_entries(table, o)); };
    // Border taps are folded into the table: every output reads taps
    // consecutive pixels from its first.
    // Outputs in chunks whose source pixels are converted once; the
    // chunk ends before its pixels outgrow the buffer.
    auto chunk_end = [&](int o) {
        int end = o + 1;
        while (end < units_per_line && first_index[end] + taps - first_index[o] <= row_chunk) ++end;
        return end;
    };
    const bool chunked = taps <= row_chunk;

    const std::uint8_t* s = static_cast<const std::uint8_t*>(src);
    std::uint8_t* d = static_cast<std::uint8_t*>(dst);
    int line = 0;
    if (chunked) {
        // Rows in pairs: each lane holds one row's value of a component, so
        // no lane of a multiply is spare.
        PixelPair pairs[row_chunk];
        for (; line + 2 <= line_count; line += 2, s += 2 * stride_bytes, d += 2 * stride_bytes) {
            const std::uint8_t* s1 = s + stride_bytes;
            std::uint8_t* d1 = d + stride_bytes;
            for (int o = 0; o < units_per_line;) {
                const int base = first_index[o];
                const int end = chunk_end(o);
                const int count = first_index[end - 1] + taps - base;
                int k = 0;
                for (; k + 2 <= count && base + k <= two_wide_last; k += 2)
                    two_pixel_pairs_at(s, s1, base + k, pairs + k);
                for (; k < count; ++k) pairs[k] = pixel_pair_at(s, s1, base + k, wide_last);
#if SINCSCALE_WIDE_REGISTER_FILE
                // Three outputs at once on x86-64: nine chains of adds.
                for (; o + 3 <= end; o += 3)
                    h_outputs<3>(pairs, first_index + o, base, weights(o), output_bytes, taps, d + 6 * o, d1 + 6 * o,
                                 o + 3 < end);
#endif
                for (; o + 2 <= end; o += 2)
                    h_outputs<2>(pairs, first_index + o, base, weights(o), output_bytes, taps, d + 6 * o, d1 + 6 * o,
                                 o + 2 < end);
                for (; o < end; ++o) {
                    const __m128d* w = weights(o);
                    const PixelPair* x = pairs + (first_index[o] - base);
                    PixelPair acc{_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
                    for (int j = 0; j < taps; ++j) add_product(acc, w[j], x[j]);
                    store_pixel_pair(d + 6 * o, d1 + 6 * o, with_round_bias(acc), false);
                }
            }
        }
    }

    Quad pixels[row_chunk];
    for (; line < line_count; ++line, s += stride_bytes, d += stride_bytes) {
        int o = 0;
        if (!chunked)
            for (; o < units_per_line; ++o) h_output_per_tap(s, d + 6 * o, first_index[o], weights(o), taps, wide_last);
        while (o < units_per_line) {
            const int base = first_index[o];
            const int end = chunk_end(o);
            const int count = first_index[end - 1] + taps - base;
            for (int k = 0; k < count; ++k) pixels[k] = pixel_at(s, base + k, wide_last);
            for (; o < end; ++o) {
                const __m128d* w = weights(o);
                const Quad* x = pixels + (first_index[o] - base);
                Quad acc = zero_quad();
                for (int j = 0; j < taps; ++j) add_product(acc, w[j], x[j]);
                store_pixel(d + 6 * o, round_saturate(with_round_bias(acc)));
            }
        }
    }
    _mm_empty();
}

SSE2_KERNEL void sse2_float_v_kernel(const SimdTapTable& shared_table, const void* src, void* dst, int group_count,
                                     int value_count) {
    // A copy, as in the horizontal kernel.
    const SimdTapTable table = shared_table;
    const std::int32_t* const first_index = table.first_index;
    const int units_per_line = group_count;
    const int line_count = table.line_count;
    const int taps = table.tap_count;
    const int stride_bytes = table.stride_bytes;
    const int last_index = table.last_index;
    auto weights = [&](int o) { return static_cast<const __m128d*>(folded_entries(table, o)); };
    const std::uint8_t* s = static_cast<const std::uint8_t*>(src);
    const int value_limit = value_count < 4 * units_per_line ? value_count : 4 * units_per_line;

    if (taps > stack_taps) {
        const int full_groups = value_limit / 4;
        const std::size_t tail_bytes = 2 * static_cast<std::size_t>(value_limit - 4 * full_groups);
        for (int o = 0; o < line_count; ++o) {
            const __m128d* w = weights(o);
            std::uint8_t* d = static_cast<std::uint8_t*>(dst) + static_cast<std::ptrdiff_t>(o) * stride_bytes;
            for (int g = 0; g < full_groups; ++g)
                v_group_per_tap(s, d, 8 * static_cast<std::ptrdiff_t>(g), first_index[o], w, taps, stride_bytes, 0);
            if (tail_bytes > 0)
                v_group_per_tap(s, d, 8 * static_cast<std::ptrdiff_t>(full_groups), first_index[o], w, taps,
                                stride_bytes, tail_bytes);
        }
        _mm_empty();
        return;
    }

    // Columns are taken in strips; the source rows of a strip are converted
    // to doubles once, into a ring of tap_count rows that follows the output
    // rows down (first indices never decrease).
    Quad ring[ring_quads];
    const int ring_rows = taps;
    int strip_groups = ring_quads / ring_rows;
    const Quad* rows[stack_taps];

    for (int strip = 0; strip < units_per_line && value_limit > 4 * strip; strip += strip_groups) {
        if (strip_groups > units_per_line - strip) strip_groups = units_per_line - strip;
        const int strip_values =
            value_limit - 4 * strip < 4 * strip_groups ? value_limit - 4 * strip : 4 * strip_groups;
        const int full_groups = strip_values / 4;
        const std::size_t tail_bytes = 2 * static_cast<std::size_t>(strip_values - 4 * full_groups);
        const int groups = full_groups + (tail_bytes > 0 ? 1 : 0);
        const std::uint8_t* strip_src = s + 8 * static_cast<std::ptrdiff_t>(strip);
        std::uint8_t* strip_dst = static_cast<std::uint8_t*>(dst) + 8 * static_cast<std::ptrdiff_t>(strip);
        auto slot = [&](int r) { return ring + static_cast<std::ptrdiff_t>(r % ring_rows) * strip_groups; };
        int next_row = 0;

        for (int o = 0; o < line_count; ++o) {
            const __m128d* w = weights(o);
            const int f = first_index[o];
            const int need = f + taps - 1;
            for (; next_row <= need; ++next_row) {
                const std::uint8_t* p = strip_src + static_cast<std::ptrdiff_t>(next_row) * stride_bytes;
                // The strip is a short piece of each row: fetch rows ahead.
                if (next_row + prefetch_rows <= last_index) {
                    const char* ahead = reinterpret_cast<const char*>(p) + prefetch_rows * std::ptrdiff_t{stride_bytes};
                    for (int b = 0; b < 8 * full_groups; b += 64) _mm_prefetch(ahead + b, _MM_HINT_T0);
                }
                Quad* out = slot(next_row);
                int g = 0;
                for (; g + 2 <= full_groups; g += 2) {
                    // Two groups from one 16-byte load.
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * g));
                    out[g] = to_doubles(v);
                    out[g + 1] = to_doubles(_mm_unpackhi_epi64(v, v));
                }
                if (g < full_groups) out[g] = to_doubles(load_8(p + 8 * g));
                if (tail_bytes > 0) out[full_groups] = group_at(p + 8 * full_groups, tail_bytes);
            }

            // The output's taps: consecutive rows of the ring.
            for (int t = 0; t < taps; ++t) rows[t] = slot(f + t);

            std::uint8_t* d = strip_dst + static_cast<std::ptrdiff_t>(o) * stride_bytes;
            int g = 0;
            // Groups side by side, each its own two chains of adds: six chains
            // cover the add latency; x86-64's sixteen registers hold eight.
#if SINCSCALE_WIDE_REGISTER_FILE
            for (; g + 4 <= full_groups; g += 4) v_groups<4>(rows, w, taps, g, d);
#else
            for (; g + 3 <= full_groups; g += 3) v_groups<3>(rows, w, taps, g, d);
#endif
            for (; g + 2 <= full_groups; g += 2) v_groups<2>(rows, w, taps, g, d);
            for (; g < groups; ++g) {
                Quad acc = zero_quad();
                for (int t = 0; t < taps; ++t) add_product(acc, w[t], rows[t][g]);
                store_group(d + 8 * g, with_round_bias(acc), g < full_groups ? 0 : tail_bytes);
            }
        }
    }
    _mm_empty();
}

namespace {

const SimdPathParts sse2_float_parts = {&sse2_float_h_table, &sse2_float_v_table, 4, build_float_taps,
                                        sse2_float_h_kernel, sse2_float_v_kernel};

}  // namespace

HOST_ENTRY BOOL HOST_CDECL func_proc_sse2_float(FILTER* fp, FILTER_PROC_INFO* fpip) {
    return run_resize_frame(SimdPathGlue<sse2_float_parts>::path, fp, fpip);
}

void sse2_float_start_tables() { empty_simd_tables(sse2_float_parts); }
void sse2_float_free_tables() { free_simd_tables(sse2_float_parts); }
