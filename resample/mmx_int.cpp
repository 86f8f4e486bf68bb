// MMX integer path: weights with 14 fractional bits, two 32-bit lanes per
// 64-bit register, PMADDWD for every multiply. Runs on any MMX processor.
#include <mmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resample/simd_path_shell.h"

SimdTapTable mmx_int_h_table;
SimdTapTable mmx_int_v_table;

void mmx_int_h_kernel(const SimdTapTable& table, const void* src, void* dst, int line_count);
// value_count: values of each row, from src on, that lie inside the row; the
// surplus lanes of a partial last group are never stored.
void mmx_int_v_kernel(const SimdTapTable& table, const void* src, void* dst, int group_count, int value_count);

#define MMX_INLINE static inline __attribute__((target("mmx"), always_inline))

namespace {

// Tap counts up to this prepare row pointers and paired weights per output row
// on the stack; larger reductions take the per-tap loop.
constexpr int stack_taps = 128;
// Paired weights of the horizontal kernel's interior outputs held at once (32 KB).
constexpr int pair_slots = 4096;

bool build_int_taps(int source_size, int target_size, SimdTapTable* table) {
    return build_folded_int_taps(source_size, target_size, 2, table);
}

MMX_INLINE __m64 load_u64(const std::uint8_t* p) { return *reinterpret_cast<const __m64_u*>(p); }

// y, cb, cr of one pixel and a zero, without reading past its 6 bytes.
MMX_INLINE __m64 load_pixel_exact(const std::uint8_t* p) {
    std::uint32_t ycb;
    std::uint16_t cr;
    std::memcpy(&ycb, p, 4);
    std::memcpy(&cr, p + 4, 2);
    return _mm_unpacklo_pi32(_mm_cvtsi32_si64(static_cast<int>(ycb)), _mm_cvtsi32_si64(cr));
}

// (acc + 8192) >> 14 in every lane, packed to four saturated 16-bit values.
MMX_INLINE __m64 round_pack(__m64 acc01, __m64 acc23) {
    const __m64 bias = *reinterpret_cast<const __m64*>(round_bias_int);
    acc01 = _mm_srai_pi32(_mm_add_pi32(acc01, bias), 14);
    acc23 = _mm_srai_pi32(_mm_add_pi32(acc23, bias), 14);
    return _mm_packs_pi32(acc01, acc23);
}

MMX_INLINE void store_pixel(std::uint8_t* d, __m64 packed) {
    const std::uint32_t ycb = static_cast<std::uint32_t>(_mm_cvtsi64_si32(packed));
    const std::uint16_t cr = static_cast<std::uint16_t>(_mm_cvtsi64_si32(_mm_srli_si64(packed, 32)));
    std::memcpy(d, &ycb, 4);
    std::memcpy(d + 4, &cr, 2);
}

// px holds y, cb, cr, spare; each value widens into a 32-bit lane with a zero
// high half, so PMADDWD gives value x weight exactly.
MMX_INLINE void accumulate(__m64& acc01, __m64& acc23, __m64 px, __m64 w) {
    const __m64 zero = _mm_setzero_si64();
    acc01 = _mm_add_pi32(acc01, _mm_madd_pi16(_mm_unpacklo_pi16(px, zero), w));
    acc23 = _mm_add_pi32(acc23, _mm_madd_pi16(_mm_unpackhi_pi16(px, zero), w));
}

// Tap words (w_a, w_b, w_a, w_b) from two 8-byte entries, for PMADDWD on
// values of two taps interleaved.
MMX_INLINE __m64 pair_weights(__m64 a, __m64 b) {
    const __m64 t = _mm_unpacklo_pi16(a, b);
    return _mm_unpacklo_pi32(t, t);
}

// Outputs near the row's end, one tap at a time: their last pixels cannot be
// read with 8-byte loads without leaving the row.
MMX_INLINE void h_edge_output(const std::uint8_t* s, std::uint8_t* d, int first, const __m64* w, int taps,
                              int wide_last) {
    __m64 acc01 = _mm_setzero_si64();
    __m64 acc23 = _mm_setzero_si64();
    for (int j = 0; j < taps; ++j) {
        const int k = first + j;
        const __m64 px = k <= wide_last ? load_u64(s + 6 * k) : load_pixel_exact(s + 6 * k);
        accumulate(acc01, acc23, px, w[j]);
    }
    store_pixel(d, round_pack(acc01, acc23));
}

// One vertical group through the per-tap loop; `tail_bytes` > 0 reads only
// that many bytes of each row (the row's partial last group).
MMX_INLINE __m64 v_group_per_tap(const std::uint8_t* s, std::ptrdiff_t off, int first, const __m64* w, int taps,
                                 int stride_bytes, std::size_t tail_bytes) {
    __m64 acc01 = _mm_setzero_si64();
    __m64 acc23 = _mm_setzero_si64();
    for (int j = 0; j < taps; ++j) {
        const std::uint8_t* p = s + static_cast<std::ptrdiff_t>(first + j) * stride_bytes + off;
        __m64 a;
        if (tail_bytes > 0) {
            std::uint8_t buf[8] = {};
            std::memcpy(buf, p, tail_bytes);
            a = load_u64(buf);
        } else {
            a = load_u64(p);
        }
        accumulate(acc01, acc23, a, w[j]);
    }
    return round_pack(acc01, acc23);
}

// The output whose first pixel is p, in two rows stride_bytes apart, sharing
// each paired weight of pw.
template <int Taps>
MMX_INLINE void h_interior_output_two_rows(const std::uint8_t* p, int stride_bytes, const __m64* pw,
                                           int taps_at_run_time, __m64& packed, __m64& packed2) {
    const int taps = Taps > 0 ? Taps : taps_at_run_time;
    const int pair_count = taps / 2;
    const std::uint8_t* p2 = p + stride_bytes;
    // (y, cb) of each row, and (cr, cr) of the two rows together: their
    // interleaved pairs joined, so three accumulators serve both rows.
    __m64 acc01 = _mm_setzero_si64();
    __m64 acc01_2 = _mm_setzero_si64();
    __m64 acc_cr = _mm_setzero_si64();
#pragma GCC unroll 8
    for (int q = 0; q < pair_count; ++q, p += 12, p2 += 12) {
        const __m64 w = pw[q];
        const __m64 a = load_u64(p);
        const __m64 b = load_u64(p + 6);
        acc01 = _mm_add_pi32(acc01, _mm_madd_pi16(_mm_unpacklo_pi16(a, b), w));
        const __m64 high = _mm_unpackhi_pi16(a, b);
        const __m64 a2 = load_u64(p2);
        const __m64 b2 = load_u64(p2 + 6);
        acc01_2 = _mm_add_pi32(acc01_2, _mm_madd_pi16(_mm_unpacklo_pi16(a2, b2), w));
        acc_cr = _mm_add_pi32(acc_cr, _mm_madd_pi16(_mm_unpacklo_pi32(high, _mm_unpackhi_pi16(a2, b2)), w));
    }
    if (taps & 1) {
        // The last tap paired with itself under a zero weight: no zero register.
        const __m64 w_last = pw[pair_count];
        const __m64 a = load_u64(p);
        acc01 = _mm_add_pi32(acc01, _mm_madd_pi16(_mm_unpacklo_pi16(a, a), w_last));
        const __m64 a2 = load_u64(p2);
        acc01_2 = _mm_add_pi32(acc01_2, _mm_madd_pi16(_mm_unpacklo_pi16(a2, a2), w_last));
        acc_cr = _mm_add_pi32(
            acc_cr, _mm_madd_pi16(_mm_unpacklo_pi32(_mm_unpackhi_pi16(a, a), _mm_unpackhi_pi16(a2, a2)), w_last));
    }
    // Both rounded before either is stored: the stores may alias the bias,
    // which would then be loaded again. The first row's fourth value is the
    // second row's cr: a surplus lane, like the spare one it replaces.
    packed = round_pack(acc01, acc_cr);
    packed2 = round_pack(acc01_2, _mm_srli_si64(acc_cr, 32));
}

// The output whose first pixel is p, in one row.
template <int Taps>
MMX_INLINE __m64 h_interior_output(const std::uint8_t* p, const __m64* pw, int taps_at_run_time) {
    const int taps = Taps > 0 ? Taps : taps_at_run_time;
    const int pair_count = taps / 2;
    __m64 acc01 = _mm_setzero_si64();
    __m64 acc23 = _mm_setzero_si64();
#pragma GCC unroll 8
    for (int q = 0; q < pair_count; ++q, p += 12) {
        const __m64 a = load_u64(p);
        const __m64 b = load_u64(p + 6);
        // (y, y'), (cb, cb') and (cr, cr'), (spare)
        acc01 = _mm_add_pi32(acc01, _mm_madd_pi16(_mm_unpacklo_pi16(a, b), pw[q]));
        acc23 = _mm_add_pi32(acc23, _mm_madd_pi16(_mm_unpackhi_pi16(a, b), pw[q]));
    }
    if (taps & 1) accumulate(acc01, acc23, load_u64(p), pw[pair_count]);
    return round_pack(acc01, acc23);
}

// Interior outputs c0 .. c1 - 1 of every row, with `pairs` holding per output
// its paired weights (for an odd tap count, the last tap against a zero);
// Taps > 0 fixes the tap count at compile time (0: taps_at_run_time).
// Each output is stored with one 8-byte store (no shifting its third value
// down): its 2 surplus bytes land on output c1 of the same row, and the
// caller stores that one later.
template <int Taps>
MMX_INLINE void h_interior_rows(const std::uint8_t* s, std::uint8_t* d, int line_count, int stride_bytes,
                                const SimdTapTable& table, const __m64* pairs, int c0, int c1,
                                int taps_at_run_time) {
    const std::int32_t* const first_index = table.first_index;
    const int taps = Taps > 0 ? Taps : taps_at_run_time;
    const int slots = taps / 2 + (taps & 1);
    int line = 0;
    // Two rows per step share each paired weight.
    for (; line + 2 <= line_count; line += 2, s += 2 * stride_bytes, d += 2 * stride_bytes) {
        const __m64* pw = pairs;
        for (int o = c0; o < c1; ++o, pw += slots) {
            __m64 packed;
            __m64 packed2;
            h_interior_output_two_rows<Taps>(s + 6 * first_index[o], stride_bytes, pw, taps, packed, packed2);
            std::memcpy(d + 6 * o, &packed, 8);
            std::memcpy(d + stride_bytes + 6 * o, &packed2, 8);
        }
    }
    for (; line < line_count; ++line, s += stride_bytes, d += stride_bytes) {
        const __m64* pw = pairs;
        for (int o = c0; o < c1; ++o, pw += slots) {
            const __m64 packed = h_interior_output<Taps>(s + 6 * first_index[o], pw, taps);
            std::memcpy(d + 6 * o, &packed, 8);
        }
    }
}

}  // namespace

__attribute__((target("mmx"))) void mmx_int_h_kernel(const SimdTapTable& shared_table, const void* src, void* dst,
                                                      int line_count) {
    // The kernel's byte stores could alias the caller's record; a copy keeps
    // its fields from being loaded again after every store.
    const SimdTapTable table = shared_table;
    const std::int32_t* const first_index = table.first_index;
    const int units_per_line = table.units_per_line;
    const int taps = table.tap_count;
    const int stride_bytes = table.stride_bytes;
    // Pixels up to this index can be read with one 8-byte load inside their row.
    const int wide_last = stride_bytes >= 8 ? (stride_bytes - 8) / 6 : -1;
    // Border taps are folded into the table, so every output reads taps
    // consecutive pixels from its first; only those reaching past wide_last
    // need the exact loads.
    int wide_end = units_per_line;
    while (wide_end > 0 && first_index[wide_end - 1] + taps - 1 > wide_last) --wide_end;
    // The interior stores write 2 bytes past their output, so the row's last
    // output is always left to the exact edge stores after them.
    if (wide_end == units_per_line && wide_end > 0) --wide_end;
    // Outputs take two taps per multiply: pixels k and k + 1 interleaved
    // against paired weights, prepared once per chunk of outputs.
    const int pair_count = taps / 2;
    // Per output: its paired weights, the odd tap's paired with a zero weight.
    const int slots = pair_count + (taps & 1);
    const int chunk = pair_count > 0 ? pair_slots / slots : 0;
    if (chunk < 1) wide_end = 0;
    __m64 pairs[pair_slots];

    const std::uint8_t* const s0 = static_cast<const std::uint8_t*>(src);
    std::uint8_t* const d0 = static_cast<std::uint8_t*>(dst);
    for (int c0 = 0; c0 < wide_end; c0 += chunk) {
        const int c1 = wide_end - c0 < chunk ? wide_end : c0 + chunk;
        for (int o = c0; o < c1; ++o) {
            const __m64* w = static_cast<const __m64*>(folded_entries(table, o));
            __m64* slot = pairs + (o - c0) * slots;
            for (int p = 0; p < pair_count; ++p) slot[p] = pair_weights(w[2 * p], w[2 * p + 1]);
            if (taps & 1) slot[pair_count] = pair_weights(w[taps - 1], _mm_setzero_si64());
        }
#define INTERIOR_ROWS(n) h_interior_rows<n>(s0, d0, line_count, stride_bytes, table, pairs, c0, c1, taps)
        switch (taps) {
            // Common tap counts unrolled: enlarging, and reductions up to 2:1.
            case 6: INTERIOR_ROWS(6); break;
            case 7: INTERIOR_ROWS(7); break;
            case 8: INTERIOR_ROWS(8); break;
            case 9: INTERIOR_ROWS(9); break;
            case 10: INTERIOR_ROWS(10); break;
            case 11: INTERIOR_ROWS(11); break;
            case 12: INTERIOR_ROWS(12); break;
            default: INTERIOR_ROWS(0); break;
        }
#undef INTERIOR_ROWS
    }

    const std::uint8_t* s = s0;
    std::uint8_t* d = d0;
    for (int line = 0; line < line_count; ++line, s += stride_bytes, d += stride_bytes)
        for (int o = wide_end; o < units_per_line; ++o)
            h_edge_output(s, d + 6 * o, first_index[o], static_cast<const __m64*>(folded_entries(table, o)), taps,
                          wide_last);
    _mm_empty();
}

__attribute__((target("mmx"))) void mmx_int_v_kernel(const SimdTapTable& table, const void* src, void* dst,
                                                      int group_count, int value_count) {
    const std::int32_t* const first_index = table.first_index;
    const int units_per_line = group_count;
    const int line_count = table.line_count;
    const int taps = table.tap_count;
    const int stride_bytes = table.stride_bytes;
    int full_groups = value_count / 4;
    if (full_groups >= units_per_line) full_groups = units_per_line;
    const int tail_values = full_groups < units_per_line ? value_count - 4 * full_groups : 0;
    const std::uint8_t* s = static_cast<const std::uint8_t*>(src);

    const std::uint8_t* rows[stack_taps + 1];
    __m64 pairs[stack_taps / 2];

    for (int o = 0; o < line_count; ++o) {
        const __m64* w = static_cast<const __m64*>(folded_entries(table, o));
        const int f = first_index[o];
        std::uint8_t* d = static_cast<std::uint8_t*>(dst) + static_cast<std::ptrdiff_t>(o) * stride_bytes;

        if (taps <= stack_taps) {
            const int pair_count = (taps + 1) / 2;
            for (int j = 0; j < taps; ++j)
                rows[j] = s + static_cast<std::ptrdiff_t>(f + j) * stride_bytes;
            rows[taps] = rows[taps - 1];
            for (int p = 0; p < pair_count; ++p)
                pairs[p] = pair_weights(w[2 * p], 2 * p + 1 < taps ? w[2 * p + 1] : _mm_setzero_si64());
            int g = 0;
            // Two groups per step share each row pointer and paired weight.
            for (; g + 2 <= full_groups; g += 2) {
                const std::ptrdiff_t off = 8 * static_cast<std::ptrdiff_t>(g);
                __m64 acc01 = _mm_setzero_si64();
                __m64 acc23 = _mm_setzero_si64();
                __m64 acc45 = _mm_setzero_si64();
                __m64 acc67 = _mm_setzero_si64();
                for (int p = 0; p < pair_count; ++p) {
                    const std::uint8_t* ra = rows[2 * p] + off;
                    const std::uint8_t* rb = rows[2 * p + 1] + off;
                    const __m64 a = load_u64(ra);
                    const __m64 b = load_u64(rb);
                    acc01 = _mm_add_pi32(acc01, _mm_madd_pi16(_mm_unpacklo_pi16(a, b), pairs[p]));
                    acc23 = _mm_add_pi32(acc23, _mm_madd_pi16(_mm_unpackhi_pi16(a, b), pairs[p]));
                    const __m64 a2 = load_u64(ra + 8);
                    const __m64 b2 = load_u64(rb + 8);
                    acc45 = _mm_add_pi32(acc45, _mm_madd_pi16(_mm_unpacklo_pi16(a2, b2), pairs[p]));
                    acc67 = _mm_add_pi32(acc67, _mm_madd_pi16(_mm_unpackhi_pi16(a2, b2), pairs[p]));
                }
                const __m64 packed = round_pack(acc01, acc23);
                const __m64 packed2 = round_pack(acc45, acc67);
                std::memcpy(d + off, &packed, 8);
                std::memcpy(d + off + 8, &packed2, 8);
            }
            for (; g < full_groups; ++g) {
                const std::ptrdiff_t off = 8 * static_cast<std::ptrdiff_t>(g);
                __m64 acc01 = _mm_setzero_si64();
                __m64 acc23 = _mm_setzero_si64();
                for (int p = 0; p < pair_count; ++p) {
                    const __m64 a = load_u64(rows[2 * p] + off);
                    const __m64 b = load_u64(rows[2 * p + 1] + off);
                    acc01 = _mm_add_pi32(acc01, _mm_madd_pi16(_mm_unpacklo_pi16(a, b), pairs[p]));
                    acc23 = _mm_add_pi32(acc23, _mm_madd_pi16(_mm_unpackhi_pi16(a, b), pairs[p]));
                }
                const __m64 packed = round_pack(acc01, acc23);
                std::memcpy(d + off, &packed, 8);
            }
        } else {
            for (int g = 0; g < full_groups; ++g) {
                const std::ptrdiff_t off = 8 * static_cast<std::ptrdiff_t>(g);
                const __m64 packed = v_group_per_tap(s, off, f, w, taps, stride_bytes, 0);
                std::memcpy(d + off, &packed, 8);
            }
        }
        if (tail_values > 0) {
            // The row's last group: read and write only the values inside the row.
            const std::ptrdiff_t off = 8 * static_cast<std::ptrdiff_t>(full_groups);
            const std::size_t bytes = 2 * static_cast<std::size_t>(tail_values);
            const __m64 packed = v_group_per_tap(s, off, f, w, taps, stride_bytes, bytes);
            std::memcpy(d + off, &packed, bytes);
        }
    }
    _mm_empty();
}

namespace {

const SimdPathParts mmx_int_parts = {&mmx_int_h_table, &mmx_int_v_table, 4, build_int_taps,
                                     mmx_int_h_kernel, mmx_int_v_kernel};

}  // namespace

HOST_ENTRY BOOL HOST_CDECL func_proc_mmx_int(FILTER* fp, FILTER_PROC_INFO* fpip) {
    return run_resize_frame(SimdPathGlue<mmx_int_parts>::path, fp, fpip);
}

void mmx_int_start_tables() { empty_simd_tables(mmx_int_parts); }
void mmx_int_free_tables() { free_simd_tables(mmx_int_parts); }
