// The Lanczos kernel, tap placement, weight normalisation and the table
// builders shared by every processing path.
#include "resample/tap_tables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Defaults to the C library's malloc and free; the tables here and the worker scratch slots all
// allocate and release through this pair, so replacing it redirects every one of them.
TableAllocator table_allocator = {std::malloc, std::free};

#if defined(__i386__)
// Saves the current control word for the destructor, then replaces only the two precision-control
// bits; the rounding mode and exception masks stay as they were.
X87DoublePrecision::X87DoublePrecision() {
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    saved_ = cw;
    cw = static_cast<unsigned short>((cw & ~0x0300u) | 0x0200u);  // precision control: 53 bits
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}
// Restores the word saved by this object, so nested guards unwind to the setting each one found.
X87DoublePrecision::~X87DoublePrecision() { __asm__ __volatile__("fldcw %0" : : "m"(saved_)); }
#else
X87DoublePrecision::X87DoublePrecision() = default;
X87DoublePrecision::~X87DoublePrecision() = default;
#endif

namespace {

void* table_alloc(std::size_t bytes) { return table_allocator.allocate(bytes); }
// Null is skipped so that cleanup can pass the arrays of a partly built table as they stand.
void table_free(void* block) {
    if (block != nullptr) table_allocator.release(block);
}

// Zero-filled, so that a table left half-built by a failed allocation frees cleanly.
template <typename T>
T* table_alloc_zeroed(int count) {
    // A count of zero or less still asks for one element, so a zero-byte request can never produce
    // a null that looks like failure.
    const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(count > 0 ? count : 1);
    void* block = table_alloc(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return static_cast<T*>(block);
}

}  // namespace

namespace {

// sin(t) for the kernel's arguments (|t| below 3 pi, and somewhat beyond),
// from + - * / alone, so that the 32-bit Windows build (x87 at 53 bits) and
// the native build get the same bits; the C libraries' sin differ in the last
// bit. Reduction by the nearest multiple of pi / 2 in three parts (the first
// two exact in 33 bits, so that k times them is exact), then the usual odd and
// even minimax polynomials on [-pi/4, pi/4]. Measured against long double sinl
// over 6 million kernel arguments (pi x and pi x / 3, |x| < 3): at most 1.35
// units in the last place, and 13% of results not correctly rounded.
double table_sin(double t) {
    const double two_over_pi = 6.36619772367581382433e-01;
    const double pio2_1 = 1.57079632673412561417e+00;   // first 33 bits of pi / 2
    const double pio2_2 = 6.07710050630396597660e-11;   // next 33 bits
    const double pio2_3 = 2.02226624879595063154e-21;   // the rest
    // k is y rounded half away from zero; e.g. t = 4.0 gives y ≈ 2.546, k = 3, r = 4 − 3π/2 ≈
    // −0.712, inside [−π/4, π/4].
    const double y = t * two_over_pi;
    const int k = static_cast<int>(y < 0 ? y - 0.5 : y + 0.5);
    const double r = ((t - k * pio2_1) - k * pio2_2) - k * pio2_3;
    const double z = r * r;
    double value;
    // Even k uses the sine polynomial of r; odd k uses the cosine one, since sin(r + π/2) =
    // cos(r); in the example above k = 3 takes the cosine branch.
    if ((k & 1) == 0) {
        const double p = 8.33333333332248946124e-03 +
                         z * (-1.98412698298579493134e-04 +
                              z * (2.75573137070700676789e-06 +
                                   z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
        value = r + z * r * (-1.66666666666666324348e-01 + z * p);
    } else {
        const double p =
            z * (4.16666666666666019037e-02 +
                 z * (-1.38888888888741095749e-03 +
                      z * (2.48015872894767294178e-05 +
                           z * (-2.75573143513906633035e-07 +
                                z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
        const double half_z = 0.5 * z;
        const double w = 1.0 - half_z;
        // (1 − w) − half_z recovers the rounding error made when forming w = 1 − z/2, so the small
        // terms are not lost against 1.
        value = w + (((1.0 - w) - half_z) + z * p);
    }
    // k mod 4 of 2 or 3 flips the sign; for t = 4.0 that gives −cos(−0.712) ≈ −0.757, which is sin
    // 4.
    return (k & 2) == 0 ? value : -value;
}

}  // namespace

double lanczos_kernel(double x) {
    X87DoublePrecision precision;
    const double ax = std::fabs(x);
    // At x = 0 the formula below is 0/0; tiny arguments return the limit 1 instead.
    if (ax < 2.220446049250313e-16) return 1.0;
    // Outside |x| < 3 the product of sines is not zero, so the support has to be cut here.
    if (ax >= 3.0) return 0.0;
    const double pi = 3.141592653589793116;  // 4 atan(1), rounded to double
    // Evaluates sinc(x)·sinc(x/3); e.g. x = 1.5 gives sin(1.5π) = −1, sin(0.5π) = 1 and a
    // denominator of π²·2.25/3 ≈ 7.40, so about −0.135.
    return table_sin(pi * x) * table_sin(pi * x / 3.0) / (pi * pi * x * x / 3.0);
}

void normalise_weights(std::int32_t* out, int rep, double* raw, double sum, int n, int scale) {
    X87DoublePrecision precision;
    // excess starts at −scale, so after the loop it holds the rounded total minus scale: positive
    // means weights have to come down.
    long long excess = -static_cast<long long>(scale);
    for (int k = 0; k < n; ++k) {
        raw[k] = raw[k] / sum * scale;
        // floor(v + 0.5) rounds halves upward for negative lobes too: −2.5 becomes −2.
        const std::int32_t q = static_cast<std::int32_t>(std::floor(raw[k] + 0.5));
        out[k * rep] = q;
        excess += q;
    }

    // One sweep from both ends towards the middle; a visited tap moves by at
    // most one unit, and only if rounding pushed it by more than 0.3.
    auto adjust = [&](int t) {
        const double e = out[t * rep] - raw[t];
        if (excess > 0 && e > 0.3) {
            --out[t * rep];
            --excess;
        } else if (excess < 0 && e < -0.3) {
            ++out[t * rep];
            ++excess;
        }
    };
    if (excess != 0 && n >= 2) {
        int lo = 0;
        int hi = n - 1;
        // For n = 6 the sweep visits 0, 5, 1, 4, 2, 3; for n = 5 it visits 0, 4, 1, 3, 2, and then
        // tap 2 again from the high side, where a second move is blocked because its error has
        // changed sign.
        const int lo_limit = (n + 1) / 2;
        const int hi_limit = n / 2;
        for (;;) {
            while (raw[lo] == 0.0 && lo < lo_limit) ++lo;
            // The scans skip taps whose raw value is exactly zero (a kernel argument landing on a
            // zero), but they stop at their limits.
            adjust(lo);
            if (excess == 0 || lo == lo_limit) break;
            ++lo;
            while (raw[hi] == 0.0 && hi > hi_limit) --hi;
            adjust(hi);
            if (hi == hi_limit) break;
            --hi;
            if (excess == 0) break;
        }
    }

    // Copies are made last so that the sweep reads and changes only the first of each weight's rep
    // adjacent copies.
    if (rep > 1)
        for (int k = 0; k < n; ++k)
            for (int r = 1; r < rep; ++r) out[k * rep + r] = out[k * rep];
}

int tap_count_for(int source_size, int target_size) {
    if (target_size > source_size) return 6;
    const long long s = source_size;
    const long long d = target_size;
    // (d + 6s − 1)/d is ceil(6s/d); e.g. S = 1920, D = 1280 gives 12799/1280 = 9 taps, and equal
    // sizes give 6. long long keeps 6s from overflowing.
    return static_cast<int>((d + 6 * s - 1) / d);
}

namespace {

// Both tap placements; they differ only in how the enlarging arguments after
// tap 0 are formed, which can change their last bit.
int place_taps_with(int source_size, int target_size, int i, double* raw, double* sum, bool incremental) {
    X87DoublePrecision precision;
    const double s = source_size;
    const double d = target_size;
    const int taps = tap_count_for(source_size, target_size);
    double total = 0.0;
    int first;
    if (target_size > source_size) {
        // c is output i's centre in source coordinates; e.g. S = 2, D = 4, i = 1 gives c = 0.75,
        // first = −2 and arguments −2.25 … 2.75. first is left unclamped for the callers to clamp.
        const double c = (i + 0.5) * s / d;
        first = static_cast<int>(std::floor(c - 2.5));
        double arg = first + 0.5 - c;
        for (int j = 0; j < taps; ++j) {
            if (!incremental) arg = (first + j + 0.5) - c;
            raw[j] = lanczos_kernel(arg);
            total += raw[j];
            // In the direct form the next iteration overwrites this sum, so it only matters for
            // the incremental form.
            arg += 1.0;
        }
    } else {
        // Arguments here are measured in output units; e.g. S = 4, D = 2, i = 0 gives 12 taps,
        // first = floor(−4.5) = −5, and arguments −2.75 … 2.75 in steps of 0.5.
        first = static_cast<int>(std::floor((i - 2.5) * s / d + 0.5));
        for (int j = 0; j < taps; ++j) {
            const double k = static_cast<double>(first) + j;
            raw[j] = lanczos_kernel((k + 0.5) * d / s - (i + 0.5));
            total += raw[j];
        }
    }
    *sum = total;
    return first;
}

bool build_plain_taps(int source_size, int target_size, IntTapTable* table) {
    X87DoublePrecision precision;
    // The table must be empty or previously built, because its fields are read to free what it
    // held.
    free_int_tap_table(table);
    const int taps = tap_count_for(source_size, target_size);
    table->out_count = target_size;
    table->taps = taps;
    table->weights = table_alloc_zeroed<std::int32_t*>(target_size);
    table->indices = table_alloc_zeroed<std::int32_t*>(target_size);
    double* raw = table_alloc_zeroed<double>(taps);
    bool ok = table->weights != nullptr && table->indices != nullptr && raw != nullptr;
    // out_count and taps are already set, so on failure free_int_tap_table walks every row, and
    // rows not reached are still null from the zero fill.
    for (int i = 0; ok && i < target_size; ++i) {
        table->weights[i] = table_alloc_zeroed<std::int32_t>(taps);
        table->indices[i] = table_alloc_zeroed<std::int32_t>(taps);
        ok = table->weights[i] != nullptr && table->indices[i] != nullptr;
    }
    if (!ok) {
        table_free(raw);
        free_int_tap_table(table);
        return false;
    }
    for (int i = 0; i < target_size; ++i) {
        double sum;
        const int first = place_taps_direct(source_size, target_size, i, raw, &sum);
        for (int j = 0; j < taps; ++j) {
            const int k = first + j;
            // Border taps repeat the edge sample; e.g. first = −2 gives indices 0, 0, 0, 1, 2, 3.
            table->indices[i][j] = k < 0 ? 0 : (k > source_size - 1 ? source_size - 1 : k);
        }
        normalise_weights(table->weights[i], 1, raw, sum, taps, 65536);
    }
    table_free(raw);
    return true;
}

}  // namespace

int place_taps(int source_size, int target_size, int i, double* raw, double* sum) {
    return place_taps_with(source_size, target_size, i, raw, sum, true);
}

int place_taps_direct(int source_size, int target_size, int i, double* raw, double* sum) {
    return place_taps_with(source_size, target_size, i, raw, sum, false);
}

void free_int_tap_table(IntTapTable* table) {
    // Rows are freed only when taps is nonzero, and the outer arrays only when out_count is;
    // resetting the fields afterwards makes a second call do nothing.
    if (table->out_count != 0) {
        if (table->taps != 0) {
            for (int i = 0; i < table->out_count; ++i) {
                if (table->weights != nullptr) table_free(table->weights[i]);
                if (table->indices != nullptr) table_free(table->indices[i]);
            }
        }
        table_free(table->weights);
        table_free(table->indices);
    }
    table->out_count = 0;
    table->taps = 0;
    table->weights = nullptr;
    table->indices = nullptr;
}

// Enlarging and reducing share one builder, because tap_count_for and place_taps_direct choose the
// case from the sizes themselves.
bool build_plain_taps_enlarge(int source_size, int target_size, IntTapTable* table) {
    return build_plain_taps(source_size, target_size, table);
}

bool build_plain_taps_reduce(int source_size, int target_size, IntTapTable* table) {
    return build_plain_taps(source_size, target_size, table);
}

void free_tap_table(SimdTapTable* table) {
    table_free(table->first_index);
    table_free(table->sample_count);
    table_free(table->folded_raw);
    table->first_index = nullptr;
    table->sample_count = nullptr;
    table->folded_raw = nullptr;
    // folded points into folded_raw, so only folded_raw was released.
    table->folded = nullptr;
    table->entry_bytes = 0;
    table->output_bytes = 0;
    table->output_count = 0;
    table->tap_count = 0;
    table->last_index = 0;
}

bool build_folded_taps(int source_size, int target_size, int entry_bytes, FoldStart start_at, FoldWeights fold,
                       SimdTapTable* table) {
    X87DoublePrecision precision;
    free_tap_table(table);
    const int taps = tap_count_for(source_size, target_size);
    // An output never needs more distinct samples than the source holds.
    const int reach = taps < source_size ? taps : source_size;
    // clamped_even may move start one sample to the left, which costs one extra slot.
    const int slots = start_at == FoldStart::clamped_even ? reach + 1 : reach;
    const int last = source_size - 1;
    const int align = entry_bytes < 4 ? 4 : entry_bytes;
    // Each output's entries are rounded up to align; e.g. entry_bytes 2 gives align 4, and 7 slots
    // take 14 bytes, rounded up to 16.
    const std::size_t output_bytes = (static_cast<std::size_t>(slots) * entry_bytes + align - 1) / align * align;
    // The extra align bytes leave room to move the start forward to an aligned address.
    const std::size_t bytes = static_cast<std::size_t>(target_size) * output_bytes + align;
    table->first_index = table_alloc_zeroed<std::int32_t>(target_size);
    table->sample_count = table_alloc_zeroed<std::int32_t>(target_size);
    table->folded_raw = table_alloc(bytes);
    double* raw = table_alloc_zeroed<double>(taps);
    int* slot = table_alloc_zeroed<int>(taps);
    double* scratch = table_alloc_zeroed<double>(taps + 1);
    const bool ok = table->first_index != nullptr && table->sample_count != nullptr && table->folded_raw != nullptr &&
                    raw != nullptr && slot != nullptr && scratch != nullptr;
    if (ok) {
        table->output_count = target_size;
        table->tap_count = slots;
        table->last_index = last;
        table->entry_bytes = entry_bytes;
        table->output_bytes = static_cast<std::int32_t>(output_bytes);
        // Zeroed because the folders add weights into the slots instead of storing them.
        std::memset(table->folded_raw, 0, bytes);
        const std::uintptr_t misalign =
            reinterpret_cast<std::uintptr_t>(table->folded_raw) % static_cast<unsigned>(align);
        // Always moves forward by 1 to align bytes; a block that is already aligned moves by a
        // full align, which the extra bytes cover.
        table->folded = static_cast<char*>(table->folded_raw) + (align - misalign);
        for (int o = 0; o < target_size; ++o) {
            double sum;
            const int first = place_taps(source_size, target_size, o, raw, &sum);
            const int lo = first < 0 ? 0 : first;
            const int hi = first + taps - 1 > last ? last : first + taps - 1;
            int start = lo;
            int count = hi - lo + 1;
            if (start_at == FoldStart::inside) {
                // Pulls start left so that start + reach ≤ S; e.g. S = 10, reach = 6, lo = 7 gives
                // start 4, covering samples 4 to 9.
                if (start > source_size - reach) start = source_size - reach;
                count = reach;
            } else if (start_at == FoldStart::clamped_even && start % 2 != 0) {
                --start;
                ++count;
            }
            table->first_index[o] = start;
            table->sample_count[o] = count;
            for (int j = 0; j < taps; ++j) {
                const int k = first + j < 0 ? 0 : (first + j > last ? last : first + j);
                // Taps clamped to the same sample share its slot; e.g. first = −2 with start 0
                // gives slots 0, 0, 0, 1, 2, 3.
                slot[j] = k - start;
            }
            // folded_entries returns a const pointer, but the table owns the block and writes it
            // here.
            fold(const_cast<void*>(folded_entries(*table, o)), slot, raw, sum, taps, scratch);
        }
    }
    if (raw != nullptr) table_free(raw);
    if (slot != nullptr) table_free(slot);
    if (scratch != nullptr) table_free(scratch);
    // On failure the table is emptied, so callers never see a half-built one.
    if (!ok) free_tap_table(table);
    return ok;
}

namespace {

// Integer weights (scale 16384) summed exactly, each stored rep times.
template <int Rep>
void fold_int_weights(void* entries, const int* slot, double* raw, double sum, int taps, void* scratch) {
    // scratch holds taps + 1 doubles, which is more than room enough for taps int32 weights.
    auto* w = static_cast<std::int32_t*>(scratch);
    normalise_weights(w, 1, raw, sum, taps, 16384);
    auto* out = static_cast<std::int32_t*>(entries);
    for (int j = 0; j < taps; ++j)
        for (int c = 0; c < Rep; ++c) out[slot[j] * Rep + c] += w[j];
}

}  // namespace

bool build_folded_int_taps(int source_size, int target_size, int rep, SimdTapTable* table) {
    // Each slot holds rep int32 copies, hence entry_bytes 4·rep; inside gives every output exactly
    // tap_count slots.
    return build_folded_taps(source_size, target_size, 4 * rep, FoldStart::inside,
                             rep == 2 ? fold_int_weights<2> : fold_int_weights<4>, table);
}
