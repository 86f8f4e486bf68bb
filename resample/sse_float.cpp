// SSE float path: single-precision weights and sums, four lanes per
// register, MMX and SSE instructions only (no SSE2), so that it runs on the
// first SSE processors. 16-bit values are widened in MMX registers.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resample/simd_path_shell.h"

SimdTapTable sse_float_h_table;
SimdTapTable sse_float_v_table;

void sse_float_h_kernel(const SimdTapTable& table, const void* src, void* dst, int line_count);
// value_count: values of each row, from src on, that lie inside the row; the
// surplus lanes of a partial last group are never stored.
void sse_float_v_kernel(const SimdTapTable& table, const void* src, void* dst, int group_count, int value_count);

#define SSE_INLINE static inline __attribute__((target("mmx,sse"), always_inline))
#define SSE_KERNEL __attribute__((target("mmx,sse")))

namespace {

// Tap counts up to this take the vertical kernel's ring of converted rows;
// larger reductions take the per-group loop.
constexpr int stack_taps = 128;
// Source pixels converted to floats at once by the horizontal kernel.
constexpr int row_chunk = 256;
// Source rows between the row the vertical kernel converts and the row it prefetches.
constexpr int prefetch_rows = 4;
// Float vectors in the vertical kernel's ring of converted source rows (32 KB).
constexpr int ring_vectors = 2048;

// Single-precision weights, each stored four times; taps that clamp to one
// sample are added in tap order from zero, as the edge weights always were.
void fold_weights(void* entries, const int* slot, double* raw, double sum, int taps, void*) {
    float* out = static_cast<float*>(entries);
    for (int j = 0; j < taps; ++j) {
        const float w = static_cast<float>(raw[j] / sum);
        for (int lane = 0; lane < 4; ++lane) out[4 * slot[j] + lane] += w;
    }
}

bool build_float_taps(int source_size, int target_size, SimdTapTable* table) {
    return build_folded_taps(source_size, target_size, 16, FoldStart::inside, fold_weights, table);
}

SSE_INLINE __m64 load_u64(const std::uint8_t* p) { return *reinterpret_cast<const __m64_u*>(p); }

// y, cb, cr of one pixel and a zero, without reading past its 6 bytes.
SSE_INLINE __m64 load_pixel_exact(const std::uint8_t* p) {
    std::uint32_t ycb;
    std::uint16_t cr;
    std::memcpy(&ycb, p, 4);
    std::memcpy(&cr, p + 4, 2);
    return _mm_unpacklo_pi32(_mm_cvtsi32_si64(static_cast<int>(ycb)), _mm_cvtsi32_si64(cr));
}

// Pixel k of a row as four floats (y, cb, cr, spare).
SSE_INLINE __m128 pixel_at(const std::uint8_t* row, int k, int wide_last) {
    return _mm_cvtpi16_ps(k <= wide_last ? load_u64(row + 6 * k) : load_pixel_exact(row + 6 * k));
}

// Four 16-bit values as the bit patterns of the floats 2^23 + 32768 + value;
// finish_floats subtracts the offset, exactly. Cheaper than converting
// through the MMX-to-float instructions, and the bits go straight to memory.
SSE_INLINE void store_biased(float* out, __m64 values) {
    const __m64 v = _mm_xor_si64(values, _mm_set1_pi16(static_cast<short>(0x8000)));
    const __m64 exponent = _mm_set1_pi16(0x4B00);
    const __m64 lo = _mm_unpacklo_pi16(v, exponent);
    const __m64 hi = _mm_unpackhi_pi16(v, exponent);
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 2, &hi, 8);
}

SSE_INLINE void finish_floats(__m128* x, int count) {
    const __m128 offset = _mm_set1_ps(8421376.0f);
    for (int i = 0; i < count; ++i) x[i] = _mm_sub_ps(x[i], offset);
}

// floor(acc + 0.5) per lane, saturated to 16 bits.
SSE_INLINE __m64 round_saturate(__m128 acc) {
    const __m128 v = _mm_add_ps(acc, _mm_load_ps(round_bias_single));
    // Adding and removing 1.5 * 2^23 rounds to the nearest integer (|v| < 2^22
    // here); where that went up, one less is the floor.
    const __m128 magic = _mm_set1_ps(12582912.0f);
    const __m128 t = _mm_sub_ps(_mm_add_ps(v, magic), magic);
    const __m128 fl = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), _mm_set1_ps(1.0f)));
    return _mm_cvtps_pi16(fl);
}

SSE_INLINE void store_pixel(std::uint8_t* d, __m64 packed) {
    const std::uint32_t ycb = static_cast<std::uint32_t>(_mm_cvtsi64_si32(packed));
    const std::uint16_t cr = static_cast<std::uint16_t>(_mm_cvtsi64_si32(_mm_srli_si64(packed, 32)));
    std::memcpy(d, &ycb, 4);
    std::memcpy(d + 4, &cr, 2);
}

// One output through the per-tap loop (large reductions).
SSE_INLINE void h_output_per_tap(const std::uint8_t* row, std::uint8_t* d, int first, const __m128* w, int taps,
                                 int wide_last) {
    __m128 acc = _mm_setzero_ps();
    for (int j = 0; j < taps; ++j) acc = _mm_add_ps(acc, _mm_mul_ps(w[j], pixel_at(row, first + j, wide_last)));
    store_pixel(d, round_saturate(acc));
}

// One pixel of four rows, component by component: lane r holds row r.
struct PixelQuad {
    __m128 y;
    __m128 cb;
    __m128 cr;
};

// Pixel k of four rows as biased float bits (finish_floats completes them).
SSE_INLINE void store_biased_quad(PixelQuad* out, const std::uint8_t* const* rows, int k, int wide_last) {
    __m64 px[4];
    for (int r = 0; r < 4; ++r) px[r] = k <= wide_last ? load_u64(rows[r] + 6 * k) : load_pixel_exact(rows[r] + 6 * k);
    const __m64 t0 = _mm_unpacklo_pi16(px[0], px[1]);  // y0 y1 cb0 cb1
    const __m64 t1 = _mm_unpacklo_pi16(px[2], px[3]);  // y2 y3 cb2 cb3
    const __m64 t2 = _mm_unpackhi_pi16(px[0], px[1]);  // cr0 cr1
    const __m64 t3 = _mm_unpackhi_pi16(px[2], px[3]);  // cr2 cr3
    float* f = reinterpret_cast<float*>(out);
    store_biased(f, _mm_unpacklo_pi32(t0, t1));
    store_biased(f + 4, _mm_unpackhi_pi32(t0, t1));
    store_biased(f + 8, _mm_unpacklo_pi32(t2, t3));
}

SSE_INLINE void add_product(PixelQuad& acc, __m128 w, const PixelQuad& x) {
    acc.y = _mm_add_ps(acc.y, _mm_mul_ps(w, x.y));
    acc.cb = _mm_add_ps(acc.cb, _mm_mul_ps(w, x.cb));
    acc.cr = _mm_add_ps(acc.cr, _mm_mul_ps(w, x.cr));
}

// Rounds one output of four rows and stores its pixel into each row.
SSE_INLINE void store_pixel_quad(std::uint8_t* const* rows, int offset, const PixelQuad& acc) {
    const __m64 y = round_saturate(acc.y);
    const __m64 cb = round_saturate(acc.cb);
    const __m64 cr = round_saturate(acc.cr);
    const __m64 ycb01 = _mm_unpacklo_pi16(y, cb);
    const __m64 ycb23 = _mm_unpackhi_pi16(y, cb);
    const std::uint32_t ycb[4] = {static_cast<std::uint32_t>(_mm_cvtsi64_si32(ycb01)),
                                  static_cast<std::uint32_t>(_mm_cvtsi64_si32(_mm_srli_si64(ycb01, 32))),
                                  static_cast<std::uint32_t>(_mm_cvtsi64_si32(ycb23)),
                                  static_cast<std::uint32_t>(_mm_cvtsi64_si32(_mm_srli_si64(ycb23, 32)))};
    const std::uint16_t crs[4] = {static_cast<std::uint16_t>(_mm_extract_pi16(cr, 0)),
                                  static_cast<std::uint16_t>(_mm_extract_pi16(cr, 1)),
                                  static_cast<std::uint16_t>(_mm_extract_pi16(cr, 2)),
                                  static_cast<std::uint16_t>(_mm_extract_pi16(cr, 3))};
    for (int r = 0; r < 4; ++r) {
        std::memcpy(rows[r] + offset, &ycb[r], 4);
        std::memcpy(rows[r] + offset + 4, &crs[r], 2);
    }
}

// Eight values of a group as two float vectors; tail_bytes > 0 reads only
// that many bytes.
SSE_INLINE void group_at(const std::uint8_t* p, std::size_t tail_bytes, __m128& lo, __m128& hi) {
    if (tail_bytes > 0) {
        std::uint8_t buf[16] = {};
        std::memcpy(buf, p, tail_bytes);
        lo = _mm_cvtpi16_ps(load_u64(buf));
        hi = _mm_cvtpi16_ps(load_u64(buf + 8));
    } else {
        lo = _mm_cvtpi16_ps(load_u64(p));
        hi = _mm_cvtpi16_ps(load_u64(p + 8));
    }
}

SSE_INLINE void store_group(std::uint8_t* d, __m128 acc_lo, __m128 acc_hi, std::size_t tail_bytes) {
    std::uint8_t out[16];
    const __m64 lo = round_saturate(acc_lo);
    const __m64 hi = round_saturate(acc_hi);
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 8, &hi, 8);
    std::memcpy(d, out, tail_bytes > 0 ? tail_bytes : 16);
}

// One vertical group through the per-tap loop (large tap counts).
SSE_INLINE void v_group_per_tap(const std::uint8_t* s, std::uint8_t* d, std::ptrdiff_t off, int first,
                                const __m128* w, int taps, int stride_bytes, std::size_t tail_bytes) {
    __m128 acc_lo = _mm_setzero_ps();
    __m128 acc_hi = _mm_setzero_ps();
    __m128 x_lo, x_hi;
    for (int j = 0; j < taps; ++j) {
        group_at(s + static_cast<std::ptrdiff_t>(first + j) * stride_bytes + off, tail_bytes, x_lo, x_hi);
        acc_lo = _mm_add_ps(acc_lo, _mm_mul_ps(w[j], x_lo));
        acc_hi = _mm_add_ps(acc_hi, _mm_mul_ps(w[j], x_hi));
    }
    store_group(d + off, acc_lo, acc_hi, tail_bytes);
}

}  // namespace

SSE_KERNEL void sse_float_h_kernel(const SimdTapTable& table, const void* src, void* dst, int line_count) {
    const std::int32_t* const first_index = table.first_index;
    const int units_per_line = table.units_per_line;
    const int taps = table.tap_count;
    const int stride_bytes = table.stride_bytes;
    // Pixels up to this index can be read with one 8-byte load inside their row.
    const int wide_last = stride_bytes >= 8 ? (stride_bytes - 8) / 6 : -1;
    auto weights = [&](int o) { return static_cast<const __m128*>(folded_entries(table, o)); };
    // Border taps are folded into the table: every output reads taps
    // consecutive pixels from its first.
    // Outputs in chunks whose source pixels are converted once; the
    // chunk ends before its pixels outgrow the buffer.
    const bool chunked = taps <= row_chunk;
    auto chunk_end = [&](int o) {
        int end = o + 1;
        while (end < units_per_line && first_index[end] + taps - first_index[o] <= row_chunk) ++end;
        return end;
    };

    const std::uint8_t* s = static_cast<const std::uint8_t*>(src);
    std::uint8_t* d = static_cast<std::uint8_t*>(dst);
    int line = 0;
    if (chunked) {
        // Rows in fours: each lane holds one row's value of a component, so
        // no lane of a multiply is spare.
        PixelQuad quads[row_chunk];
        for (; line + 4 <= line_count; line += 4, s += 4 * stride_bytes, d += 4 * stride_bytes) {
            const std::uint8_t* const in[4] = {s, s + stride_bytes, s + 2 * stride_bytes, s + 3 * stride_bytes};
            std::uint8_t* const out[4] = {d, d + stride_bytes, d + 2 * stride_bytes, d + 3 * stride_bytes};
            for (int o = 0; o < units_per_line;) {
                const int base = first_index[o];
                const int end = chunk_end(o);
                const int count = first_index[end - 1] + taps - base;
                for (int k = 0; k < count; ++k) store_biased_quad(quads + k, in, base + k, wide_last);
                finish_floats(reinterpret_cast<__m128*>(quads), 3 * count);
                for (; o + 2 <= end; o += 2) {
                    const __m128* w0 = weights(o);
                    const __m128* w1 = weights(o + 1);
                    const PixelQuad* x0 = quads + (first_index[o] - base);
                    const PixelQuad* x1 = quads + (first_index[o + 1] - base);
                    PixelQuad acc0{_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
                    PixelQuad acc1 = acc0;
                    for (int j = 0; j < taps; ++j) {
                        add_product(acc0, w0[j], x0[j]);
                        add_product(acc1, w1[j], x1[j]);
                    }
                    store_pixel_quad(out, 6 * o, acc0);
                    store_pixel_quad(out, 6 * o + 6, acc1);
                }
                for (; o < end; ++o) {
                    const __m128* w = weights(o);
                    const PixelQuad* x = quads + (first_index[o] - base);
                    PixelQuad acc{_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
                    for (int j = 0; j < taps; ++j) add_product(acc, w[j], x[j]);
                    store_pixel_quad(out, 6 * o, acc);
                }
            }
        }
    }

    __m128 pixels[row_chunk];
    for (; line < line_count; ++line, s += stride_bytes, d += stride_bytes) {
        int o = 0;
        if (!chunked)
            for (; o < units_per_line; ++o) h_output_per_tap(s, d + 6 * o, first_index[o], weights(o), taps, wide_last);
        while (o < units_per_line) {
            const int base = first_index[o];
            const int end = chunk_end(o);
            const int count = first_index[end - 1] + taps - base;
            for (int k = 0; k < count; ++k) {
                const int i = base + k;
                store_biased(reinterpret_cast<float*>(pixels + k),
                             i <= wide_last ? load_u64(s + 6 * i) : load_pixel_exact(s + 6 * i));
            }
            finish_floats(pixels, count);
            for (; o < end; ++o) {
                const __m128* w = weights(o);
                const __m128* x = pixels + (first_index[o] - base);
                __m128 acc = _mm_setzero_ps();
                for (int j = 0; j < taps; ++j) acc = _mm_add_ps(acc, _mm_mul_ps(w[j], x[j]));
                store_pixel(d + 6 * o, round_saturate(acc));
            }
        }
    }
    _mm_empty();
}

SSE_KERNEL void sse_float_v_kernel(const SimdTapTable& table, const void* src, void* dst, int group_count,
                                   int value_count) {
    const std::int32_t* const first_index = table.first_index;
    const int units_per_line = group_count;
    const int line_count = table.line_count;
    const int taps = table.tap_count;
    const int stride_bytes = table.stride_bytes;
    const int last_index = table.last_index;
    auto weights = [&](int o) { return static_cast<const __m128*>(folded_entries(table, o)); };
    const std::uint8_t* s = static_cast<const std::uint8_t*>(src);
    const int value_limit = value_count < 8 * units_per_line ? value_count : 8 * units_per_line;

    if (taps > stack_taps) {
        const int full_groups = value_limit / 8;
        const std::size_t tail_bytes = 2 * static_cast<std::size_t>(value_limit - 8 * full_groups);
        for (int o = 0; o < line_count; ++o) {
            const __m128* w = weights(o);
            std::uint8_t* d = static_cast<std::uint8_t*>(dst) + static_cast<std::ptrdiff_t>(o) * stride_bytes;
            for (int g = 0; g < full_groups; ++g)
                v_group_per_tap(s, d, 16 * static_cast<std::ptrdiff_t>(g), first_index[o], w, taps, stride_bytes, 0);
            if (tail_bytes > 0)
                v_group_per_tap(s, d, 16 * static_cast<std::ptrdiff_t>(full_groups), first_index[o], w, taps,
                                stride_bytes, tail_bytes);
        }
        _mm_empty();
        return;
    }

    // Columns are taken in strips; the source rows of a strip are converted
    // to floats once, into a ring of tap_count rows that follows the output
    // rows down (first indices never decrease). Aligned to cache lines, so
    // that how its rows fall on lines does not hang on where the caller's
    // stack lay: some 16-byte placements cost the vertical pass ~10%.
    alignas(64) __m128 ring[ring_vectors];
    const int ring_rows = taps;
    int strip_groups = ring_vectors / (2 * ring_rows);
    const __m128* rows[stack_taps];

    for (int strip = 0; strip < units_per_line && value_limit > 8 * strip; strip += strip_groups) {
        if (strip_groups > units_per_line - strip) strip_groups = units_per_line - strip;
        const int strip_values =
            value_limit - 8 * strip < 8 * strip_groups ? value_limit - 8 * strip : 8 * strip_groups;
        const int full_groups = strip_values / 8;
        const std::size_t tail_bytes = 2 * static_cast<std::size_t>(strip_values - 8 * full_groups);
        const std::uint8_t* strip_src = s + 16 * static_cast<std::ptrdiff_t>(strip);
        std::uint8_t* strip_dst = static_cast<std::uint8_t*>(dst) + 16 * static_cast<std::ptrdiff_t>(strip);
        auto slot = [&](int r) { return ring + static_cast<std::ptrdiff_t>(r % ring_rows) * 2 * strip_groups; };
        int next_row = 0;

        for (int o = 0; o < line_count; ++o) {
            const __m128* w = weights(o);
            const int f = first_index[o];
            const int need = f + taps - 1;
            for (; next_row <= need; ++next_row) {
                const std::uint8_t* p = strip_src + static_cast<std::ptrdiff_t>(next_row) * stride_bytes;
                // The strip is a short piece of each row: fetch rows ahead.
                if (next_row + prefetch_rows <= last_index) {
                    const char* ahead = reinterpret_cast<const char*>(p) + prefetch_rows * std::ptrdiff_t{stride_bytes};
                    for (int b = 0; b < 16 * full_groups; b += 64) _mm_prefetch(ahead + b, _MM_HINT_T0);
                }
                __m128* out = slot(next_row);
                float* f_out = reinterpret_cast<float*>(out);
                for (int g = 0; g < full_groups; ++g) {
                    store_biased(f_out + 8 * g, load_u64(p + 16 * g));
                    store_biased(f_out + 8 * g + 4, load_u64(p + 16 * g + 8));
                }
                if (tail_bytes > 0) {
                    std::uint8_t buf[16] = {};
                    std::memcpy(buf, p + 16 * full_groups, tail_bytes);
                    store_biased(f_out + 8 * full_groups, load_u64(buf));
                    store_biased(f_out + 8 * full_groups + 4, load_u64(buf + 8));
                }
                finish_floats(out, 2 * (full_groups + (tail_bytes > 0 ? 1 : 0)));
            }

            // The output's taps: consecutive rows of the ring.
            for (int t = 0; t < taps; ++t) rows[t] = slot(f + t);

            std::uint8_t* d = strip_dst + static_cast<std::ptrdiff_t>(o) * stride_bytes;
            const int groups = full_groups + (tail_bytes > 0 ? 1 : 0);
            int g = 0;
            // Two groups at once: four independent chains of adds.
            for (; g + 2 <= full_groups; g += 2) {
                __m128 acc0 = _mm_setzero_ps();
                __m128 acc1 = _mm_setzero_ps();
                __m128 acc2 = _mm_setzero_ps();
                __m128 acc3 = _mm_setzero_ps();
                for (int t = 0; t < taps; ++t) {
                    const __m128* x = rows[t] + 2 * g;
                    acc0 = _mm_add_ps(acc0, _mm_mul_ps(w[t], x[0]));
                    acc1 = _mm_add_ps(acc1, _mm_mul_ps(w[t], x[1]));
                    acc2 = _mm_add_ps(acc2, _mm_mul_ps(w[t], x[2]));
                    acc3 = _mm_add_ps(acc3, _mm_mul_ps(w[t], x[3]));
                }
                store_group(d + 16 * g, acc0, acc1, 0);
                store_group(d + 16 * g + 16, acc2, acc3, 0);
            }
            for (; g < groups; ++g) {
                __m128 acc_lo = _mm_setzero_ps();
                __m128 acc_hi = _mm_setzero_ps();
                for (int t = 0; t < taps; ++t) {
                    acc_lo = _mm_add_ps(acc_lo, _mm_mul_ps(w[t], rows[t][2 * g]));
                    acc_hi = _mm_add_ps(acc_hi, _mm_mul_ps(w[t], rows[t][2 * g + 1]));
                }
                store_group(d + 16 * g, acc_lo, acc_hi, g < full_groups ? 0 : tail_bytes);
            }
        }
    }
    _mm_empty();
}

namespace {

const SimdPathParts sse_float_parts = {&sse_float_h_table, &sse_float_v_table, 8, build_float_taps,
                                       sse_float_h_kernel, sse_float_v_kernel};

}  // namespace

HOST_ENTRY BOOL HOST_CDECL func_proc_sse_float(FILTER* fp, FILTER_PROC_INFO* fpip) {
    return run_resize_frame(SimdPathGlue<sse_float_parts>::path, fp, fpip);
}

void sse_float_start_tables() { empty_simd_tables(sse_float_parts); }
void sse_float_free_tables() { free_simd_tables(sse_float_parts); }
