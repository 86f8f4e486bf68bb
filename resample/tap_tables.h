// Coefficient tables of every processing path, and the kernel and tap
// placement they are built from.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets the x87 unit to 53-bit (double) precision for its lifetime, so that
// tables computed on it (32-bit builds) equal those of SSE2 builds bit for
// bit whatever precision the calling thread runs at. A no-op elsewhere.
class X87DoublePrecision {
public:
    X87DoublePrecision();
    ~X87DoublePrecision();
    X87DoublePrecision(const X87DoublePrecision&) = delete;
    X87DoublePrecision& operator=(const X87DoublePrecision&) = delete;

private:
    unsigned short saved_ = 0;
};

// Where every table array comes from. Replaceable so that tests can make an
// allocation fail or return blocks of awkward alignment.
struct TableAllocator {
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* block);
};
extern TableAllocator table_allocator;

// Lanczos kernel with three lobes: sinc(x) * sinc(x / 3), zero from |x| = 3.
double lanczos_kernel(double x);

// Scales `raw` (overwritten with the unrounded scaled weights) so that the
// rounded weights add up to `scale`, spreads the rounding excess with one
// sweep from both ends, and writes each weight `rep` times into `out`.
void normalise_weights(std::int32_t* out, int rep, double* raw, double sum, int n, int scale);

// Taps per output along one axis: 6 when enlarging, ceil(6 S / D) when reducing.
int tap_count_for(int source_size, int target_size);

// Tap placement of output i: its unclamped first source index, and the raw
// kernel values of its taps with their sum accumulated in tap order from 0.
// When enlarging, tap 0's argument is first + 0.5 - c and every further
// argument is the previous one plus 1 (the SIMD tables' builders).
int place_taps(int source_size, int target_size, int i, double* raw, double* sum);
// The same, but each enlarging argument computed as (first + j + 0.5) - c
// (the plain tables' builders). Reducing arguments are the same in both.
int place_taps_direct(int source_size, int target_size, int i, double* raw, double* sum);

// Plain path table: per output, `taps` weights (scale 65536) with source
// indices already clamped into [0, S - 1].
struct IntTapTable {
    std::int32_t out_count;   // outputs along the axis (target size)
    std::int32_t taps;        // taps per output
    std::int32_t cols;        // columns a pass processes
    std::int32_t rows;        // rows a pass processes
    std::int32_t stride;      // distance between rows in pixels
    std::int32_t** weights;   // [out_count][taps], scale 65536
    std::int32_t** indices;   // [out_count][taps], clamped source indices
};

void free_int_tap_table(IntTapTable* table);
// Both return false (and leave the table empty) when memory runs out.
bool build_plain_taps_enlarge(int source_size, int target_size, IntTapTable* table);
bool build_plain_taps_reduce(int source_size, int target_size, IntTapTable* table);

// Table of the SIMD paths, built by build_folded_taps: per output, the
// source sample its entries start at (clamped into the source) and how many
// consecutive samples they cover, and one aligned block holding every
// output's entries at a fixed distance. Border taps are folded in when the
// table is built (taps that clamp to one sample share its entry), so the
// kernels never test an index.
struct SimdTapTable {
    std::int32_t output_count;    // outputs along the pass's axis
    std::int32_t* first_index;    // per output, its first sample, inside the source
    std::int32_t* sample_count;   // per output, samples its entries cover (at most tap_count)
    std::int32_t units_per_line;  // horizontal: pixels per row; vertical: value groups per row
    std::int32_t line_count;      // horizontal: rows to process; vertical: output rows
    std::int32_t tap_count;       // sample slots per output
    std::int32_t stride_bytes;    // distance between rows in bytes (max_w * 6)
    std::int32_t last_index;      // last valid source index (source size - 1)
    void* folded_raw;             // the allocation holding the entries
    void* folded;                 // its aligned start
    std::int32_t entry_bytes;     // bytes per sample slot
    std::int32_t output_bytes;    // bytes from one output's entries to the next
};

// Entries of output o.
inline const void* folded_entries(const SimdTapTable& table, int o) {
    return static_cast<const char*>(table.folded) + static_cast<std::ptrdiff_t>(o) * table.output_bytes;
}

// Last source sample that output o reads.
inline int last_sample(const SimdTapTable& table, int o) { return table.first_index[o] + table.sample_count[o] - 1; }

void free_tap_table(SimdTapTable* table);

// Where an output's samples start, for the taps t = tap_count_for(S, D):
enum class FoldStart {
    // min(t, S) samples, all inside the source: from the first tap's clamped
    // sample, moved left near the right edge (every output has tap_count).
    inside,
    // From the first tap's clamped sample to the last tap's: only the
    // samples the taps reach.
    clamped,
    // The same from the even sample at or before it, so that pairs of
    // samples (2k, 2k + 1) serve every output.
    clamped_even,
};

// Builds one axis: tap_count is the most samples an output can cover; the
// block starts aligned to entry_bytes (at least 4), and each output's entries
// take tap_count * entry_bytes bytes rounded up to that alignment. `fold` receives the
// output's zeroed entries, the raw kernel values of its taps with their sum
// (accumulated in tap order), and per tap the slot of its clamped sample
// counted from first_index; it adds tap j's weight into slot[j] in tap order.
// `scratch` holds taps + 1 doubles. False when memory runs out (the table is
// then empty).
using FoldWeights = void (*)(void* entries, const int* slot, double* raw, double sum, int taps, void* scratch);
bool build_folded_taps(int source_size, int target_size, int entry_bytes, FoldStart start, FoldWeights fold,
                       SimdTapTable* table);

// Integer weights (scale 16384), each stored `rep` (2 or 4) times as an
// int32. Integer sums are exact, so the kernels add the same total whatever
// the order.
bool build_folded_int_taps(int source_size, int target_size, int rep, SimdTapTable* table);
