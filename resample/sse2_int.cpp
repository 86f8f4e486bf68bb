// SSE2 integer path: the MMX integer arithmetic on 128-bit registers, four
// 32-bit lanes per register; bit-identical to the MMX integer path.
#include <emmintrin.h>
#include <mmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resample/simd_path_shell.h"

SimdTapTable sse2_int_h_table;
SimdTapTable sse2_int_v_table;

void sse2_int_h_kernel(const SimdTapTable& table, const void* src, void* dst, int line_count);
// value_count: values of each row, from src on, that lie inside the row; the
// surplus lanes of a partial last group are never stored.
void sse2_int_v_kernel(const SimdTapTable& table, const void* src, void* dst, int group_count, int value_count);
// Writes the w x h frame (rows pitch_values 16-bit values apart) to "dump.dat"
// in the current directory: 6 * w bytes per row, little-endian.
void dump_source_frame(const PIXEL_YC* pixels, int width, int height, int pitch_values);

// The frame whose source is written to "dump.dat".
constexpr int dump_frame = 46649;

#define SSE2_INLINE static inline __attribute__((target("mmx,sse2"), always_inline))
#define SSE2_KERNEL __attribute__((target("mmx,sse2")))

namespace {

// Tap counts up to this prepare row pointers and paired weights per output row
// on the stack; larger reductions take the per-tap loop.
constexpr int stack_taps = 128;
// Paired weights of the horizontal kernel's interior outputs held at once (32 KB).
constexpr int pair_slots = 2048;

bool build_int_taps(int source_size, int target_size, SimdTapTable* table) {
    return build_folded_int_taps(source_size, target_size, 4, table);
}

// y, cb, cr of one pixel in the low 6 bytes.
SSE2_INLINE __m128i load_pixel_wide(const std::uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

SSE2_INLINE __m128i load_pixel_exact(const std::uint8_t* p) {
    std::uint32_t ycb;
    std::uint16_t cr;
    std::memcpy(&ycb, p, 4);
    std::memcpy(&cr, p + 4, 2);
    return _mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int>(ycb)), cr, 2);
}

// (acc + 8192) >> 14 per lane, packed with signed saturation.
SSE2_INLINE __m128i round_pack(__m128i acc0, __m128i acc1) {
    const __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i*>(round_bias_int));
    acc0 = _mm_srai_epi32(_mm_add_epi32(acc0, bias), 14);
    acc1 = _mm_srai_epi32(_mm_add_epi32(acc1, bias), 14);
    return _mm_packs_epi32(acc0, acc1);
}

SSE2_INLINE void store_pixel(std::uint8_t* d, __m128i packed) {
    const std::uint32_t ycb = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
    const std::uint16_t cr = static_cast<std::uint16_t>(_mm_extract_epi16(packed, 2));
    std::memcpy(d, &ycb, 4);
    std::memcpy(d + 4, &cr, 2);
}

// Low four values widened to 32-bit lanes with zero high halves, so that
// PMADDWD gives value x weight exactly.
SSE2_INLINE __m128i madd_low4(__m128i values, __m128i w) {
    return _mm_madd_epi16(_mm_unpacklo_epi16(values, _mm_setzero_si128()), w);
}

// Tap words (w_a, w_b) in every 32-bit lane from two 16-byte entries.
SSE2_INLINE __m128i pair_weights(__m128i a, __m128i b) {
    return _mm_shuffle_epi32(_mm_unpacklo_epi16(a, b), _MM_SHUFFLE(2, 0, 2, 0));
}

// Outputs near the row's end, one tap at a time: their last pixels cannot be
// read with 16-byte loads without leaving the row.
SSE2_INLINE void h_edge_output(const std::uint8_t* s, std::uint8_t* d, int first, const __m128i* w, int taps,
                               int wide_last) {
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < taps; ++j) {
        const int k = first + j;
        const __m128i px = k <= wide_last ? load_pixel_wide(s + 6 * k) : load_pixel_exact(s + 6 * k);
        acc = _mm_add_epi32(acc, madd_low4(px, _mm_load_si128(w + j)));
    }
    store_pixel(d, round_pack(acc, acc));
}

// One vertical group through the per-tap loop; `tail_bytes` > 0 reads only
// that many bytes of each row (the row's partial last group).
SSE2_INLINE __m128i v_group_per_tap(const std::uint8_t* s, std::ptrdiff_t off, int first, const __m128i* w, int taps,
                                    int stride_bytes, std::size_t tail_bytes) {
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    for (int j = 0; j < taps; ++j) {
        const std::uint8_t* p = s + static_cast<std::ptrdiff_t>(first + j) * stride_bytes + off;
        __m128i a;
        if (tail_bytes > 0) {
            alignas(16) std::uint8_t buf[16] = {};
            std::memcpy(buf, p, tail_bytes);
            a = _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
        } else {
            a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        }
        const __m128i wj = _mm_load_si128(w + j);
        acc0 = _mm_add_epi32(acc0, madd_low4(a, wj));
        acc1 = _mm_add_epi32(acc1, madd_low4(_mm_srli_si128(a, 8), wj));
    }
    return round_pack(acc0, acc1);
}

// Interior outputs c0 .. c1 - 1 of every row, with paired weights `pairs`;
// Taps > 0 fixes the tap count at compile time (0: taps_at_run_time).
template <int Taps>
SSE2_INLINE void h_interior_rows(const std::uint8_t* s, std::uint8_t* d, int line_count, int stride_bytes,
                                 const SimdTapTable& table, const __m128i* pairs, int c0, int c1,
                                 int taps_at_run_time) {
    const std::int32_t* const first_index = table.first_index;
    const int taps = Taps > 0 ? Taps : taps_at_run_time;
    const int pair_count = taps / 2;
    for (int line = 0; line < line_count; ++line, s += stride_bytes, d += stride_bytes) {
        for (int o = c0; o < c1; ++o) {
            const __m128i* pw = pairs + (o - c0) * pair_count;
            const std::uint8_t* p = s + 6 * first_index[o];
            __m128i acc0 = _mm_setzero_si128();
            __m128i acc1 = _mm_setzero_si128();
            int q = 0;
#pragma GCC unroll 8
            for (; q + 1 < pair_count; q += 2, p += 24) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
                // (y, y'), (cb, cb'), (cr, cr'), (spare)
                acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a, _mm_srli_si128(a, 6)), pw[q]));
                acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpacklo_epi16(b, _mm_srli_si128(b, 6)), pw[q + 1]));
            }
            if (q < pair_count) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a, _mm_srli_si128(a, 6)), pw[q]));
                p += 12;
            }
            if (taps & 1) {
                const __m128i* w = static_cast<const __m128i*>(folded_entries(table, o));
                const __m128i w_last = _mm_load_si128(w + (taps - 1));
                acc1 = _mm_add_epi32(acc1, madd_low4(load_pixel_wide(p), w_last));
            }
            acc0 = _mm_add_epi32(acc0, acc1);
            store_pixel(d + 6 * o, round_pack(acc0, acc0));
        }
    }
}

}  // namespace

SSE2_KERNEL void sse2_int_h_kernel(const SimdTapTable& table, const void* src, void* dst, int line_count) {
    const std::int32_t* const first_index = table.first_index;
    const int units_per_line = table.units_per_line;
    const int taps = table.tap_count;
    const int stride_bytes = table.stride_bytes;
    // Pixels up to this index can be read with one 8-byte load inside their row.
    const int wide_last = stride_bytes >= 8 ? (stride_bytes - 8) / 6 : -1;
    // Outputs whose last tap is at most this index read their taps two pixels
    // at a time with 16-byte loads inside the row.
    const int pair_last = stride_bytes >= 10 ? (stride_bytes - 10) / 6 : -1;
    // Border taps are folded into the table, so every output reads taps
    // consecutive pixels from its first; only those reaching past pair_last
    // need the per-tap loads.
    int fast_end = units_per_line;
    while (fast_end > 0 && first_index[fast_end - 1] + taps - 1 > pair_last) --fast_end;
    // Outputs take two taps per multiply: pixels k and k + 1 interleaved
    // against paired weights, prepared once per chunk of outputs.
    const int pair_count = taps / 2;
    const int chunk = pair_count > 0 ? pair_slots / pair_count : 0;
    if (chunk < 1) fast_end = 0;
    __m128i pairs[pair_slots];

    const std::uint8_t* const s0 = static_cast<const std::uint8_t*>(src);
    std::uint8_t* const d0 = static_cast<std::uint8_t*>(dst);
    for (int c0 = 0; c0 < fast_end; c0 += chunk) {
        const int c1 = fast_end - c0 < chunk ? fast_end : c0 + chunk;
        for (int o = c0; o < c1; ++o) {
            const __m128i* w = static_cast<const __m128i*>(folded_entries(table, o));
            for (int p = 0; p < pair_count; ++p)
                pairs[(o - c0) * pair_count + p] =
                    pair_weights(_mm_load_si128(w + 2 * p), _mm_load_si128(w + 2 * p + 1));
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
        for (int o = fast_end; o < units_per_line; ++o)
            h_edge_output(s, d + 6 * o, first_index[o], static_cast<const __m128i*>(folded_entries(table, o)), taps,
                          wide_last);
    _mm_empty();
}

SSE2_KERNEL void sse2_int_v_kernel(const SimdTapTable& table, const void* src, void* dst, int group_count,
                                   int value_count) {
    const std::int32_t* const first_index = table.first_index;
    const int units_per_line = group_count;
    const int line_count = table.line_count;
    const int taps = table.tap_count;
    const int stride_bytes = table.stride_bytes;
    int full_groups = value_count / 8;
    if (full_groups >= units_per_line) full_groups = units_per_line;
    const int tail_values = full_groups < units_per_line ? value_count - 8 * full_groups : 0;
    const std::uint8_t* s = static_cast<const std::uint8_t*>(src);

    const std::uint8_t* rows[stack_taps + 1];
    __m128i pairs[stack_taps / 2];

    for (int o = 0; o < line_count; ++o) {
        const __m128i* w = static_cast<const __m128i*>(folded_entries(table, o));
        const int f = first_index[o];
        std::uint8_t* d = static_cast<std::uint8_t*>(dst) + static_cast<std::ptrdiff_t>(o) * stride_bytes;

        if (taps <= stack_taps) {
            const int pair_count = (taps + 1) / 2;
            for (int j = 0; j < taps; ++j)
                rows[j] = s + static_cast<std::ptrdiff_t>(f + j) * stride_bytes;
            rows[taps] = rows[taps - 1];
            for (int p = 0; p < pair_count; ++p)
                pairs[p] = pair_weights(_mm_load_si128(w + 2 * p),
                                        2 * p + 1 < taps ? _mm_load_si128(w + 2 * p + 1) : _mm_setzero_si128());
            for (int g = 0; g < full_groups; ++g) {
                const std::ptrdiff_t off = 16 * static_cast<std::ptrdiff_t>(g);
                __m128i acc0 = _mm_setzero_si128();
                __m128i acc1 = _mm_setzero_si128();
                for (int p = 0; p < pair_count; ++p) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + off));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + off));
                    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[p]));
                    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[p]));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + off), round_pack(acc0, acc1));
            }
        } else {
            for (int g = 0; g < full_groups; ++g) {
                const std::ptrdiff_t off = 16 * static_cast<std::ptrdiff_t>(g);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + off),
                                 v_group_per_tap(s, off, f, w, taps, stride_bytes, 0));
            }
        }
        if (tail_values > 0) {
            // The row's last group: read and write only the values inside the row.
            const std::ptrdiff_t off = 16 * static_cast<std::ptrdiff_t>(full_groups);
            const std::size_t bytes = 2 * static_cast<std::size_t>(tail_values);
            alignas(16) std::uint8_t out[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(out),
                            v_group_per_tap(s, off, f, w, taps, stride_bytes, bytes));
            std::memcpy(d + off, out, bytes);
        }
    }
    _mm_empty();
}

void dump_source_frame(const PIXEL_YC* pixels, int width, int height, int pitch_values) {
    std::FILE* file = std::fopen("dump.dat", "wb");
    if (file == nullptr) return;
    const std::int16_t* row = reinterpret_cast<const std::int16_t*>(pixels);
    const std::size_t row_values = 3 * static_cast<std::size_t>(width);
    unsigned char bytes[6 * 256];
    for (int y = 0; y < height; ++y, row += pitch_values) {
        // Little-endian whatever the machine, in slices of 256 pixels.
        for (std::size_t done = 0; done < row_values;) {
            const std::size_t n = row_values - done < 3 * 256 ? row_values - done : 3 * 256;
            for (std::size_t i = 0; i < n; ++i) {
                const auto v = static_cast<std::uint16_t>(row[done + i]);
                bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
            }
            std::fwrite(bytes, 1, 2 * n, file);
            done += n;
        }
    }
    std::fclose(file);
}

namespace {

const SimdPathParts sse2_int_parts = {&sse2_int_h_table, &sse2_int_v_table, 8, build_int_taps,
                                      sse2_int_h_kernel, sse2_int_v_kernel};

}  // namespace

HOST_ENTRY BOOL HOST_CDECL func_proc_sse2_int(FILTER* fp, FILTER_PROC_INFO* fpip) {
    // The source as the host delivered it, before any pass; only a frame that
    // lies inside the host's buffer can be read.
    if (fpip->frame == dump_frame && fpip->w >= 1 && fpip->h >= 1 && fpip->w <= fpip->max_w && fpip->h <= fpip->max_h)
        dump_source_frame(fpip->ycp_edit, fpip->w, fpip->h, fpip->max_w * 3);
    return run_resize_frame(SimdPathGlue<sse2_int_parts>::path, fp, fpip);
}

void sse2_int_start_tables() { empty_simd_tables(sse2_int_parts); }
void sse2_int_free_tables() { free_simd_tables(sse2_int_parts); }
