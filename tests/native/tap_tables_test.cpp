// Kernel, tap placement, normalisation and the table builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "resample/paths.h"
#include "resample/tap_tables.h"
#include "resize_filter/cpu_features.h"
#include "tests/support/frame_fixture.h"

namespace {

TEST(LanczosKernel, Values) {
    EXPECT_EQ(lanczos_kernel(0.0), 1.0);
    EXPECT_EQ(lanczos_kernel(1e-17), 1.0);
    EXPECT_EQ(lanczos_kernel(3.0), 0.0);
    EXPECT_EQ(lanczos_kernel(-3.0), 0.0);
    EXPECT_EQ(lanczos_kernel(7.5), 0.0);
    for (const double x : {1.0, 2.0, -1.0, -2.0}) EXPECT_LT(std::fabs(lanczos_kernel(x)), 1e-15) << x;
    // The kernel's own sine (the same bits in every build) against the C
    // library's, over the whole support.
    const double pi = std::acos(-1.0);
    for (int i = 1; i < 30000; ++i) {
        const double x = i * 1e-4 + i * 1.3e-11;
        const double expected = std::sin(pi * x) / (pi * x) * std::sin(pi * x / 3) / (pi * x / 3);
        ASSERT_NEAR(lanczos_kernel(x), expected, 1e-15) << x;
        ASSERT_EQ(lanczos_kernel(x), lanczos_kernel(-x)) << x;
    }
}

TEST(TapCount, EnlargingSixReducingCeiling) {
    const int cases[][3] = {{4, 8, 6}, {1, 3, 6}, {1920, 640, 18}, {720, 480, 9}, {856, 855, 7}, {8, 4, 12},
                            {1280, 640, 12}, {720, 640, 7}, {375, 247, 10}, {100, 1, 600}};
    for (const auto& c : cases) EXPECT_EQ(tap_count_for(c[0], c[1]), c[2]) << c[0] << " -> " << c[1];
}

// Worked examples and edge cases of the plain tables: first index, clamped
// indices, the sum of the weights, and which taps the correction sweep moved
// away from plain rounding (+1 / -1 per tap, 0 where untouched).
struct PlainCase {
    int s, d, output;
    int first;
    std::vector<int> indices;
    int weight_sum;
    std::vector<int> corrections;
    std::vector<int> weights;  // empty: not checked
};

const PlainCase plain_cases[] = {
    {4, 8, 0, -3, {0, 0, 0, 0, 1, 2}, 65536, {-1, 0, 0, 0, 0, 0}, {483, -4456, 17761, 58509, -8734, 1973}},
    {4, 8, 1, -2, {0, 0, 0, 1, 2, 3}, 65536, {0, 0, 0, 0, 0, -1}, {1973, -8734, 58509, 17761, -4456, 483}},
    {4, 8, 7, 1, {1, 2, 3, 3, 3, 3}, 65536, {0, 0, 0, 0, 0, -1}, {}},
    {8, 4, 0, -5, {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}, 65536, std::vector<int>(12, 0),
     {242, 987, -2228, -4367, 8880, 29254, 29254, 8880, -4367, -2228, 987, 242}},
    {2, 35, 0, -3, {0, 0, 0, 0, 1, 1}, 65535, std::vector<int>(6, 0), {}},
    {1, 3, 1, -2, {0, 0, 0, 0, 0, 0}, 65536, std::vector<int>(6, 0), {0, 0, 65536, 0, 0, 0}},
    {375, 247, 123, 183, {183, 184, 185, 186, 187, 188, 189, 190, 191, 192}, 65534, std::vector<int>(10, 0), {}},
};

TEST(PlainTables, WorkedExamples) {
    for (const PlainCase& c : plain_cases) {
        SCOPED_TRACE(::testing::Message() << c.s << " -> " << c.d << " output " << c.output);
        IntTapTable table{};
        ASSERT_TRUE(c.d > c.s ? build_plain_taps_enlarge(c.s, c.d, &table) : build_plain_taps_reduce(c.s, c.d, &table));
        ASSERT_EQ(table.out_count, c.d);
        const int taps = table.taps;
        ASSERT_EQ(taps, static_cast<int>(c.indices.size()));
        std::vector<double> raw(taps);
        double sum;
        EXPECT_EQ(place_taps_direct(c.s, c.d, c.output, raw.data(), &sum), c.first);
        int total = 0;
        for (int k = 0; k < taps; ++k) {
            EXPECT_EQ(table.indices[c.output][k], c.indices[k]) << "tap " << k;
            const int rounded = static_cast<int>(std::floor(raw[k] / sum * 65536 + 0.5));
            EXPECT_EQ(table.weights[c.output][k] - rounded, c.corrections[k]) << "tap " << k;
            if (!c.weights.empty()) {
                EXPECT_EQ(table.weights[c.output][k], c.weights[k]) << "tap " << k;
            }
            total += table.weights[c.output][k];
        }
        EXPECT_EQ(total, c.weight_sum);
        free_int_tap_table(&table);
        EXPECT_EQ(table.out_count, 0);
        EXPECT_EQ(table.weights, nullptr);
    }
}

TEST(PlainTables, EnlargingFourToEight) {
    IntTapTable table{};
    ASSERT_TRUE(build_plain_taps_enlarge(4, 8, &table));
    const int firsts[] = {-3, -2, -2, -1, -1, 0, 0, 1};
    for (int i = 0; i < 8; ++i) {
        std::vector<double> raw(6);
        double sum;
        EXPECT_EQ(place_taps_direct(4, 8, i, raw.data(), &sum), firsts[i]);
        // Outputs alternate between two mirrored sets of weights.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(table.weights[i][k], table.weights[i % 2 ? 1 : 0][k]);
        EXPECT_EQ(table.weights[0][i % 6], table.weights[1][5 - i % 6]);
    }
    free_int_tap_table(&table);
}

// The samples output `first`'s taps fold onto, and their summed weights,
// as build_folded_taps lays them out with `start`.
std::vector<int> fold_taps(int source, int& first, const std::vector<int>& weights, FoldStart start) {
    const int taps = static_cast<int>(weights.size());
    const auto clamp = [&](int k) { return std::min(std::max(k, 0), source - 1); };
    const int lo = clamp(first);
    const int hi = clamp(first + taps - 1);
    int begin = lo;
    int count = hi - lo + 1;
    if (start == FoldStart::inside) {
        count = std::min(taps, source);
        begin = std::min(lo, source - count);
    } else if (start == FoldStart::clamped_even && lo % 2 != 0) {
        --begin;
        ++count;
    }
    std::vector<int> folded(count, 0);
    for (int j = 0; j < taps; ++j) folded[clamp(first + j) - begin] += weights[j];
    first = begin;
    return folded;
}

// The same worked outputs at scale 16384, in the tables the integer SIMD
// paths build for a frame (4 to 8 wide, 8 to 4 high): the paths' own
// builders, so that a tap placement off by one fails here and not only in
// a model built with the same builders.
TEST(SimdIntTables, WorkedExamplesAtScale16384) {
    const struct {
        SimdPath path;
        const SimdTapTable* h;
        const SimdTapTable* v;
        int rep;  // copies of each weight as an int32; 0: int16 pairs
        FoldStart h_start, v_start;
    } paths[] = {
        {SIMD_PATH_MMX_INT, &mmx_int_h_table, &mmx_int_v_table, 2, FoldStart::inside, FoldStart::inside},
        {SIMD_PATH_SSE2_INT, &sse2_int_h_table, &sse2_int_v_table, 4, FoldStart::inside, FoldStart::inside},
        // Rows start even when the height shrinks.
        {SIMD_PATH_AVX2_INT, &avx2_int_h_table, &avx2_int_v_table, 0, FoldStart::clamped, FoldStart::clamped_even},
    };
    const struct {
        bool horizontal;
        int output;
        int first;
        std::vector<int> weights;
    } rows[] = {
        {true, 0, -3, {121, -1114, 4440, 14627, -2184, 494}},
        {true, 1, -2, {494, -2184, 14627, 4440, -1114, 121}},
        {true, 7, 1, {494, -2184, 14627, 4440, -1114, 121}},
        {false, 0, -5, {60, 247, -557, -1092, 2220, 7314, 7314, 2220, -1092, -557, 247, 60}},
        {false, 1, -3, {60, 247, -557, -1092, 2220, 7314, 7314, 2220, -1092, -557, 247, 60}},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(path_descriptions[p.path].name);
        if (!path_runnable(p.path)) continue;
        GuardedFrames frames(16, 16);
        frames.fill_random(4, 8, 7, -4096, 4095);
        ASSERT_EQ(run_frame(path_procedure(p.path), frames, 8, 4, no_exec_func), 1);
        for (const auto& r : rows) {
            SCOPED_TRACE(::testing::Message() << (r.horizontal ? "4 -> 8" : "8 -> 4") << " output " << r.output);
            const SimdTapTable& t = r.horizontal ? *p.h : *p.v;
            int first = r.first;
            const std::vector<int> expected =
                fold_taps(r.horizontal ? 4 : 8, first, r.weights, r.horizontal ? p.h_start : p.v_start);
            EXPECT_EQ(t.first_index[r.output], first);
            ASSERT_EQ(t.sample_count[r.output], static_cast<int>(expected.size()));
            ASSERT_LE(t.sample_count[r.output], t.tap_count);
            const auto* w = static_cast<const std::int32_t*>(folded_entries(t, r.output));
            for (int k = 0; k < t.sample_count[r.output]; ++k) {
                if (p.rep == 0) {
                    const auto pair = static_cast<std::uint32_t>(w[k / 2]);
                    EXPECT_EQ(static_cast<std::int16_t>(pair >> (16 * (k % 2))), expected[k]) << "sample " << k;
                } else {
                    for (int c = 0; c < p.rep; ++c) EXPECT_EQ(w[k * p.rep + c], expected[k]) << "sample " << k;
                }
            }
            // A pair's missing second sample weighs 0.
            if (p.rep == 0 && t.sample_count[r.output] % 2 != 0) {
                EXPECT_EQ(static_cast<std::uint32_t>(w[t.sample_count[r.output] / 2]) >> 16, 0u);
            }
        }
    }
}

// Sums the 14-bit weights of the taps into their slots, one int32 each.
void fold_int32(void* entries, const int* slot, double* raw, double sum, int taps, void* scratch) {
    auto* w = static_cast<std::int32_t*>(scratch);
    normalise_weights(w, 1, raw, sum, taps, 16384);
    for (int j = 0; j < taps; ++j) static_cast<std::int32_t*>(entries)[slot[j]] += w[j];
}

// Folded tables of every layout against the taps placed and clamped one by
// one: each sample's weight is the sum of the taps that clamp to it, the
// samples lie inside the source, and every weight of the integer paths
// still fits the 16 bits their kernels multiply with.
TEST(FoldedTables, SumTheClampedTapsWithin16Bits) {
    std::vector<std::pair<int, int>> sizes;
    for (int s = 1; s <= 64; ++s)
        for (int d = 1; d <= 64; ++d)
            if (s != d) sizes.emplace_back(s, d);
    for (const auto& sd : std::vector<std::pair<int, int>>{{1920, 2}, {1920, 7}, {720, 1280}, {13, 1920}, {1080, 481}})
        sizes.push_back(sd);
    for (const FoldStart start : {FoldStart::inside, FoldStart::clamped, FoldStart::clamped_even}) {
        for (const auto& sd : sizes) {
            const int s = sd.first;
            const int d = sd.second;
            SCOPED_TRACE(::testing::Message() << s << " -> " << d << ", layout " << static_cast<int>(start));
            SimdTapTable folded{};
            ASSERT_TRUE(build_folded_taps(s, d, 4, start, fold_int32, &folded));
            const int taps = tap_count_for(s, d);
            ASSERT_EQ(folded.output_count, d);
            ASSERT_EQ(folded.tap_count, std::min(taps, s) + (start == FoldStart::clamped_even ? 1 : 0));
            std::vector<double> raw(taps);
            std::vector<std::int32_t> w(taps);
            for (int o = 0; o < d; ++o) {
                double sum;
                const int tap0 = place_taps(s, d, o, raw.data(), &sum);
                normalise_weights(w.data(), 1, raw.data(), sum, taps, 16384);
                std::vector<std::int32_t> expected(s, 0);
                for (int j = 0; j < taps; ++j) expected[std::min(std::max(tap0 + j, 0), s - 1)] += w[j];
                const int first = folded.first_index[o];
                const int count = folded.sample_count[o];
                ASSERT_GE(first, 0);
                ASSERT_LE(first + count, s);
                ASSERT_LE(count, folded.tap_count);
                if (start == FoldStart::inside) {
                    ASSERT_EQ(count, std::min(taps, s));
                }
                if (start == FoldStart::clamped_even) {
                    ASSERT_EQ(first % 2, 0);
                }
                const auto* f = static_cast<const std::int32_t*>(folded_entries(folded, o));
                for (int k = 0; k < s; ++k) {
                    const bool inside = k >= first && k < first + count;
                    const std::int32_t got = inside ? f[k - first] : 0;
                    ASSERT_EQ(got, expected[k]) << "output " << o << " sample " << k;
                    ASSERT_GE(got, -32768);
                    ASSERT_LE(got, 32767);
                }
                for (int k = count; k < folded.tap_count; ++k) ASSERT_EQ(f[k], 0) << "output " << o << " slot " << k;
            }
            free_tap_table(&folded);
        }
    }
}

TEST(NormaliseWeights, ReplicationAndCursorLimits) {
    // Rep 4 stores each corrected weight four times.
    std::vector<double> raw(6), copy;
    double sum;
    place_taps(4, 8, 0, raw.data(), &sum);
    copy = raw;
    std::int32_t once[6], four[24];
    normalise_weights(once, 1, raw.data(), sum, 6, 16384);
    normalise_weights(four, 4, copy.data(), sum, 6, 16384);
    for (int k = 0; k < 24; ++k) EXPECT_EQ(four[k], once[k / 4]) << k;

    // Visiting order 0, n-1, 1, n-2, ...; taps of weight exactly 0 are
    // stepped over; a tap moves only when rounding pushed it by more than 0.3.
    struct Case {
        std::vector<double> raw;
        int scale;
        std::vector<int> expected;
    } cases[] = {
        {{0, 1, 1, 1, 0}, 11, {0, 3, 4, 4, 0}},  // 3.667 each, E = +1: tap 1, not tap 0
        {{1, 1, 1, 1}, 6, {1, 2, 2, 1}},         // 1.5 each, E = +2: taps 0 and 3
        {{1, 1, 1}, 10, {4, 3, 3}},              // 3.333 each, E = -1: tap 0 raised
    };
    for (Case& c : cases) {
        double total = 0;
        for (const double v : c.raw) total += v;
        std::vector<std::int32_t> out(c.raw.size());
        normalise_weights(out.data(), 1, c.raw.data(), total, static_cast<int>(c.raw.size()), c.scale);
        EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.expected);
    }
}

// An allocator that hands out blocks 8 bytes aligned but at every offset
// from a 32-byte boundary, and fails from a given allocation on.
int allocations = 0;
int fail_from = -1;
void* awkward_allocate(std::size_t bytes) {
    const int n = allocations++;
    if (fail_from >= 0 && n >= fail_from) return nullptr;
    const int offset = 8 * (1 + n % 4);
    char* block = static_cast<char*>(std::aligned_alloc(32, (bytes + 64 + 31) / 32 * 32));
    block[0] = static_cast<char>(offset);
    return block + offset;
}
void awkward_release(void* p) {
    char* q = static_cast<char*>(p);
    // The offset is recorded in the byte at the block start, just before p.
    for (int back = 8; back <= 32; back += 8)
        if (reinterpret_cast<std::uintptr_t>(q - back) % 32 == 0 && q[-back] == back) return std::free(q - back);
    std::abort();
}

class AwkwardAllocator : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = table_allocator;
        table_allocator = TableAllocator{awkward_allocate, awkward_release};
        allocations = 0;
        fail_from = -1;
    }
    void TearDown() override { table_allocator = saved_; }
    TableAllocator saved_{};
};

// A folded table's one block starts aligned to its entries (at least 4
// bytes) inside the allocation, and every output's entries stay aligned.
TEST_F(AwkwardAllocator, FoldedBlocksAreAlignedInsideTheirAllocation) {
    for (const int entry_bytes : {2, 8, 16, 32}) {
        SimdTapTable table{};
        ASSERT_TRUE(build_folded_taps(37, 64, entry_bytes, FoldStart::clamped_even, fold_int32, &table));
        EXPECT_EQ(table.tap_count, 7);
        EXPECT_EQ(table.last_index, 36);
        const std::uintptr_t align = entry_bytes < 4 ? 4 : entry_bytes;
        const auto raw = reinterpret_cast<std::uintptr_t>(table.folded_raw);
        const auto start = reinterpret_cast<std::uintptr_t>(table.folded);
        EXPECT_EQ(start % align, 0u);
        EXPECT_GE(start - raw, 1u);
        EXPECT_LE(start - raw, align);
        EXPECT_EQ(table.output_bytes % align, 0u);
        EXPECT_GE(table.output_bytes, 7 * entry_bytes);
        free_tap_table(&table);
    }
}

// What build_folded_taps hands to the path's fold.
std::vector<std::vector<double>> folded_raw;
std::vector<double> folded_sum;
void record_fold(void* entries, const int* slot, double* raw, double sum, int taps, void* scratch) {
    folded_raw.emplace_back(raw, raw + taps);
    folded_sum.push_back(sum);
    fold_int32(entries, slot, raw, sum, taps, scratch);
}

// Tap placement along the axis: a run of outputs whose first taps lie before
// the source, the interior, and a run whose last taps lie past it; the
// builder hands each output's raw values and sum on unchanged.
TEST_F(AwkwardAllocator, FirstIndicesAndRuns) {
    struct Case {
        int s, d, taps, first0, left, interior, right;
    } cases[] = {
        {320, 640, 6, -3, 5, 630, 5}, {720, 640, 7, -3, 3, 634, 3}, {1280, 640, 12, -5, 3, 634, 3},
        {720, 480, 9, -4, 3, 474, 3}, {640, 1280, 6, -3, 5, 1270, 5}, {5, 9, 6, -3, 4, 0, 5},
        {20, 6, 20, -8, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.s << " -> " << c.d);
        folded_raw.clear();
        folded_sum.clear();
        SimdTapTable table{};
        table.units_per_line = 11;  // pass geometry is the rebuild's and survives
        ASSERT_TRUE(build_folded_taps(c.s, c.d, 4, FoldStart::clamped, record_fold, &table));
        EXPECT_EQ(table.units_per_line, 11);
        EXPECT_EQ(table.output_count, c.d);
        EXPECT_EQ(tap_count_for(c.s, c.d), c.taps);
        ASSERT_EQ(static_cast<int>(folded_raw.size()), c.d);
        int left = 0, interior = 0, previous = -c.taps;
        for (int i = 0; i < c.d; ++i) {
            std::vector<double> raw(c.taps);
            double sum;
            const int first = place_taps(c.s, c.d, i, raw.data(), &sum);
            if (i == 0) {
                EXPECT_EQ(first, c.first0);
            }
            EXPECT_GE(first, previous);
            previous = first;
            if (first < 0) ++left;
            if (first >= 0 && first + c.taps <= c.s) ++interior;
            EXPECT_EQ(raw, folded_raw[i]);
            EXPECT_EQ(sum, folded_sum[i]);
            EXPECT_EQ(table.first_index[i], std::max(first, 0));
            EXPECT_EQ(last_sample(table, i), std::min(first + c.taps - 1, c.s - 1));
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(interior, c.interior);
        EXPECT_EQ(c.d - left - interior, c.right);
        free_tap_table(&table);
        EXPECT_EQ(table.output_count, 0);
        EXPECT_EQ(table.units_per_line, 11);
    }
    // 320 -> 640, output 0: taps at -3 .. 0 all read pixel 0.
    SimdTapTable table{};
    ASSERT_TRUE(build_folded_taps(320, 640, 4, FoldStart::clamped, record_fold, &table));
    EXPECT_EQ(table.sample_count[0], 3);
    const auto* w = static_cast<const std::int32_t*>(folded_entries(table, 0));
    EXPECT_EQ(w[0] + w[1] + w[2], 16384);
    free_tap_table(&table);
}

// Every allocation of a build may fail: the builder then reports it and
// leaves an empty table (and, under LeakSanitizer, nothing leaked).
TEST_F(AwkwardAllocator, EveryFailedAllocationLeavesAnEmptyTable) {
    IntTapTable plain{};
    ASSERT_TRUE(build_plain_taps_reduce(20, 9, &plain));
    SimdTapTable simd{};
    allocations = 0;
    ASSERT_TRUE(build_folded_taps(9, 20, 16, FoldStart::inside, record_fold, &simd));
    const int simd_needed = allocations;
    allocations = 0;
    ASSERT_TRUE(build_plain_taps_reduce(20, 9, &plain));
    const int plain_needed = allocations;
    for (int n = 0; n < plain_needed; ++n) {
        allocations = 0;
        fail_from = n;
        EXPECT_FALSE(build_plain_taps_enlarge(9, 20, &plain)) << n;
        EXPECT_EQ(plain.out_count, 0);
        EXPECT_EQ(plain.taps, 0);
        EXPECT_EQ(plain.weights, nullptr);
        EXPECT_EQ(plain.indices, nullptr);
    }
    for (int n = 0; n < simd_needed; ++n) {
        allocations = 0;
        fail_from = n;
        EXPECT_FALSE(build_folded_taps(9, 20, 16, FoldStart::inside, record_fold, &simd)) << n;
        EXPECT_EQ(simd.output_count, 0);
        EXPECT_EQ(simd.first_index, nullptr);
        EXPECT_EQ(simd.sample_count, nullptr);
        EXPECT_EQ(simd.folded_raw, nullptr);
    }
    fail_from = -1;
    free_int_tap_table(&plain);
    free_tap_table(&simd);
}

}  // namespace
