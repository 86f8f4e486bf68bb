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

// Table of the SIMD paths. Built by build_simd_taps: unclamped first index
// per output and an aligned block of replicated weights each, edges resolved
// in the kernels. Built by build_folded_taps (below): edges folded in.
struct SimdTapTable {
    std::int32_t output_count;    // outputs along the pass's axis
    std::int32_t* first_index;    // per output, source index of tap 0; never clamped
    void** block_raw;             // per output, the allocation holding its weight block
    void** weights;               // per output, aligned start of its weight block
    std::int32_t units_per_line;  // horizontal: pixels per row; vertical: value groups per row
    std::int32_t line_count;      // horizontal: rows to process; vertical: output rows
    std::int32_t tap_count;       // taps per output
    std::int32_t stride_bytes;    // distance between rows in bytes (max_w * 6)
    std::int32_t last_index;      // last valid source index (source size - 1)
    std::int32_t interior_count;  // outputs whose taps all lie inside the source
    // Folded tables (build_folded_int_taps) instead keep all outputs' weights
    // in one aligned block, tap_count entries per output, and leave
    // block_raw and weights empty.
    void* folded_raw;             // the allocation holding the folded entries
    void* folded;                 // its aligned start
    std::int32_t entry_bytes;     // bytes per tap entry of a folded table
};

// Entries of output o of a folded table.
inline const void* folded_entries(const SimdTapTable& table, int o) {
    return static_cast<const char*>(table.folded) +
           static_cast<std::ptrdiff_t>(o) * table.tap_count * table.entry_bytes;
}

void free_tap_table(SimdTapTable* table);

// Allocates output_count entries and, per output, a block of
// tap_count * entry_bytes + entry_bytes bytes whose start is aligned to
// entry_bytes (1 to entry_bytes past the allocation). False when memory runs
// out; the table is then empty.
bool allocate_simd_tap_table(SimdTapTable* table, int source_size, int target_size, int entry_bytes);

// Fills a SIMD table's first indices and interior count and hands each
// output's raw kernel values and sum to `store` (which writes the block).
// Returns false when memory runs out (the table is then empty).
using StoreWeights = void (*)(void* block, double* raw, double sum, int taps);
bool build_simd_taps(int source_size, int target_size, int entry_bytes, StoreWeights store, SimdTapTable* table);

// Tables with the border taps folded in: per output, first_index is the
// clamped first sample and tap_count = min(taps, source size) consecutive
// samples from it all lie inside the source; `fold` adds the weight of tap j
// into entry slot[j] (taps that clamp to one sample share a slot), in tap
// order, into the zeroed entries. One aligned allocation of entry_bytes
// entries for all outputs; interior_count is output_count. False when memory
// runs out (the table is then empty). `scratch` holds taps doubles.
using FoldWeights = void (*)(void* entries, const int* slot, double* raw, double sum, int taps, void* scratch);
bool build_folded_taps(int source_size, int target_size, int entry_bytes, FoldWeights fold, SimdTapTable* table);

// Integer weights (scale 16384), each stored `rep` (2 or 4) times as an
// int32. Integer sums are exact, so the kernels add the same total whatever
// the order.
bool build_folded_int_taps(int source_size, int target_size, int rep, SimdTapTable* table);
