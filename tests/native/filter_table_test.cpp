// sincscale's filter table, start and end.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/filter.h"
#include "resample/paths.h"
#include "resize_filter/cpu_features.h"
#include "resample/resize_driver.h"
#include "resize_filter/settings_window.h"

// The start and end procedures that the table points to. The tests call them directly and compare
// their addresses with the table's.
BOOL HOST_CDECL func_init(FILTER* fp);
BOOL HOST_CDECL func_exit(FILTER* fp);

namespace {

// A path's two tables; the plain path's are IntTapTable, the others SimdTapTable.
struct PathTables {
    // This name appears only in failure messages.
    const char* name;
    SimdPath path;
    // Only the plain path's row fills int_tables. The others leave it null and fill simd_tables,
    // and both_tables uses that null to choose which array to read.
    const IntTapTable* int_tables[2];
    const SimdTapTable* simd_tables[2];
};

const PathTables all_tables[] = {
    {"plain", SIMD_PATH_PLAIN, {&plain_h_table, &plain_v_table}, {}},
    {"sse-float", SIMD_PATH_SSE_FLOAT, {}, {&sse_float_h_table, &sse_float_v_table}},
    {"sse2-int", SIMD_PATH_SSE2_INT, {}, {&sse2_int_h_table, &sse2_int_v_table}},
    {"sse2-float", SIMD_PATH_SSE2_FLOAT, {}, {&sse2_float_h_table, &sse2_float_v_table}},
    {"mmx-int", SIMD_PATH_MMX_INT, {}, {&mmx_int_h_table, &mmx_int_v_table}},
    {"avx2-int", SIMD_PATH_AVX2_INT, {}, {&avx2_int_h_table, &avx2_int_v_table}},
};
// This ties the row count to simd_path_count, so adding a path without a row here fails to
// compile.
static_assert(sizeof all_tables / sizeof all_tables[0] == simd_path_count, "every path's tables");

template <class T>
bool all_zero(const T& record) {
    // The record is compared as raw bytes, so any padding bytes count as well.
    const auto* b = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Empty: no outputs, no arrays (the pass geometry may stay).
bool empty(const IntTapTable* t) { return t->out_count == 0 && t->weights == nullptr && t->indices == nullptr; }
// The geometry fields may stay set. Only the output count and the three arrays have to be cleared.
bool empty(const SimdTapTable* t) {
    return t->output_count == 0 && t->first_index == nullptr && t->sample_count == nullptr && t->folded_raw == nullptr;
}

// Tests `pred` on both tables of a path.
template <class Pred>
bool both_tables(const PathTables& p, Pred pred) {
    // The plain path is recognised by its non-null integer tables. Index 0 is the horizontal table
    // and index 1 the vertical one, and the check stops at the first table that fails.
    if (p.int_tables[0] != nullptr) return pred(*p.int_tables[0]) && pred(*p.int_tables[1]);
    return pred(*p.simd_tables[0]) && pred(*p.simd_tables[1]);
}

// Counts the tables' allocations and releases while a test runs.
int allocations = 0;
// These counters are globals because the allocator's lambdas capture nothing and can reach only
// globals.
int releases = 0;
class CountingAllocator : public ::testing::Test {
protected:
    void SetUp() override {
        // The active allocator is saved before it is replaced, so TearDown can put it back for
        // later tests.
        saved_ = table_allocator;
        // Both counters are reset so that each test counts only its own calls.
        allocations = releases = 0;
        table_allocator = TableAllocator{[](std::size_t bytes) {
                                             ++allocations;
                                             return std::malloc(bytes);
                                         },
                                         [](void* block) {
                                             ++releases;
                                             std::free(block);
                                         }};
    }
    void TearDown() override { table_allocator = saved_; }

private:
    TableAllocator saved_{};
};


TEST(FilterTable, Values) {
    const FILTER_DLL* t = GetFilterTable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flag, 0x84000);
    EXPECT_EQ(t->x, 320);
    EXPECT_EQ(t->y, 176);
    EXPECT_STREQ(t->name, "Sincscale \x8a\x67\x91\xe5\x8f\x6b\x8f\xac");
    ASSERT_EQ(t->track_n, 2);
    EXPECT_STREQ(t->track_name[0], "X");
    EXPECT_STREQ(t->track_name[1], "Y");
    // Each row holds a track's default, minimum and maximum. X is 320 within 32..856, and Y is 240
    // within 32..576.
    const int expected_ranges[2][3] = {{320, 32, 856}, {240, 32, 576}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t->track_default[i], expected_ranges[i][0]);
        EXPECT_EQ(t->track_s[i], expected_ranges[i][1]);
        EXPECT_EQ(t->track_e[i], expected_ranges[i][2]);
    }
    EXPECT_EQ(t->check_n, 0);
    EXPECT_EQ(t->func_proc, &func_proc_plain);
    EXPECT_EQ(t->func_init, &func_init);
    EXPECT_EQ(t->func_exit, &func_exit);
    EXPECT_EQ(t->func_update, nullptr);
    EXPECT_EQ(t->func_WndProc, &settings_wnd_proc);

    // Every member after func_WndProc is the host's or unused: zero.
    FILTER_DLL tail_expected{};
    // The expected value is a value-initialized FILTER_DLL, so every byte from track to the end of
    // the struct must be zero, padding included.
    EXPECT_TRUE(std::memcmp(&t->track, &tail_expected.track,
                            sizeof(FILTER_DLL) - offsetof(FILTER_DLL, track)) == 0);
    EXPECT_EQ(t->check_name, nullptr);
    EXPECT_EQ(t->check_default, nullptr);
}

TEST_F(CountingAllocator, ExitRightAfterInitFreesNothing) {
    // Start is given a null FILTER and must still return 1. It must leave every table zero, both
    // rounding biases at one half and no built sizes recorded.
    EXPECT_EQ(func_init(nullptr), 1);
    for (const PathTables& p : all_tables) EXPECT_TRUE(both_tables(p, [](const auto& t) { return all_zero(t); })) << p.name;
    for (float b : round_bias_single) EXPECT_EQ(b, 0.5f);
    for (double b : round_bias_double) EXPECT_EQ(b, 0.5);
    EXPECT_TRUE(all_zero(built_sizes));
    EXPECT_EQ(func_exit(nullptr), 1);
    // Exit straight after start has nothing to free, so it releases nothing and the tables stay
    // zero.
    EXPECT_EQ(releases, 0);
    for (const PathTables& p : all_tables) EXPECT_TRUE(both_tables(p, [](const auto& t) { return all_zero(t); })) << p.name;
}

// Frames through every path the processor runs (as when the user switches
// paths), then exit: every block is released and every table is empty again.
TEST_F(CountingAllocator, ExitAfterSeveralPathsFreesAll) {
    FILTER_DLL table = *GetFilterTable();
    FILTER fp{};
    // Only sizeof(FILTER) bytes are copied from the table, so the leading members of FILTER are
    // filled from the matching members of FILTER_DLL.
    std::memcpy(&fp, &table, sizeof fp);
    // The tracks become the target size. The 23x29 source is widened to 37 and lowered to 11, so
    // both passes run.
    int track[2] = {37, 11};  // wider, lower than the source
    fp.track = track;

    const int max_w = 64, max_h = 32, src_w = 23, src_h = 29;
    std::vector<PIXEL_YC> edit(max_w * max_h), temp(max_w * max_h);

    ASSERT_EQ(func_init(&fp), 1);
    for (const PathTables& p : all_tables) {
        // Paths this processor lacks are skipped. Their tables stay empty, so they also pass the
        // final check.
        if (!path_runnable(p.path)) continue;
        // The source is written again before each path, because the previous path replaced edit
        // with its output.
        for (size_t i = 0; i < edit.size(); ++i)
            edit[i] = PIXEL_YC{static_cast<std::int16_t>(i % 97 * 40), static_cast<std::int16_t>(i % 13 * 100 - 600),
                               static_cast<std::int16_t>(300 - i % 7 * 90)};
        FILTER_PROC_INFO fpip{};
        fpip.ycp_edit = edit.data();
        fpip.ycp_temp = temp.data();
        fpip.w = src_w;
        fpip.h = src_h;
        fpip.max_w = max_w;
        fpip.max_h = max_h;
        ASSERT_EQ(path_procedure(p.path)(&fp, &fpip), 1) << p.name;
        // The procedure reports the scaled size through fpip.w and fpip.h.
        ASSERT_EQ(fpip.w, track[0]) << p.name;
        ASSERT_EQ(fpip.h, track[1]) << p.name;
        // Each path that ran must have built both of its tables.
        EXPECT_TRUE(both_tables(p, [](const auto& t) { return !empty(&t); })) << p.name;
    }
    EXPECT_GT(allocations, 0);
    EXPECT_EQ(func_exit(&fp), 1);
    // Exit must release every block that any path allocated, one release for each allocation.
    EXPECT_EQ(releases, allocations);
    for (const PathTables& p : all_tables) EXPECT_TRUE(both_tables(p, [](const auto& t) { return empty(&t); })) << p.name;
}

}  // namespace
