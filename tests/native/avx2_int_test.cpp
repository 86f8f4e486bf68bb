// The AVX2 integer path through its per-frame procedure: bit for bit the
// integer paths' arithmetic (the int14 model), for every thread count, with
// every byte outside its destinations untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resample/tap_tables.h"
#include "tests/support/frame_fixture.h"
#include "tests/support/path_models.h"

namespace {

const int thread_counts[] = {no_exfunc, no_exec_func, 1, 2, 3, 7};

bool has_avx2() {
#if defined(__i386__) || defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#define SKIP_WITHOUT_AVX2() \
    if (!has_avx2()) GTEST_SKIP() << "processor without AVX2"

struct SizeCase {
    int sw, sh, tw, th;
    int slack;  // capacity beyond the larger of source and target
};

// Sizes 1..7, odd sizes, each axis alone, both ways, equal sizes; then widths
// past one chunk of the horizontal pass and past 16-value groups, heights
// that leave a partial block of 16 rows, reductions of many taps, and a
// height that slides the window of horizontal rows along many times, both ways.
const SizeCase size_cases[] = {
    {1, 1, 3, 2, 0},     {2, 3, 7, 1, 2},     {5, 7, 3, 4, 0},      {7, 5, 7, 2, 1},     {3, 6, 3, 6, 0},
    {4, 4, 8, 8, 3},     {8, 8, 4, 4, 0},     {6, 1, 1, 6, 0},      {13, 11, 29, 5, 2},  {33, 17, 16, 40, 0},
    {29, 31, 31, 29, 1}, {64, 3, 37, 3, 0},   {3, 64, 3, 37, 5},    {50, 40, 7, 9, 0},   {9, 7, 50, 40, 0},
    {400, 37, 251, 21, 3}, {150, 20, 641, 47, 0}, {321, 19, 321, 50, 0}, {700, 5, 7, 3, 1}, {17, 300, 11, 9, 0},
    {61, 203, 45, 150, 1}, {47, 120, 53, 301, 0},
};

TEST(Avx2IntPath, EqualsIntegerModelForEveryThreadCount) {
    SKIP_WITHOUT_AVX2();
    std::uint32_t seed = 7;
    for (const SizeCase& c : size_cases) {
        // Full-range values overshoot and saturate; small ones do not.
        for (const int range : {4096, 32767}) {
            const int max_w = std::max(c.sw, c.tw) + c.slack;
            const int max_h = std::max(c.sh, c.th) + c.slack;
            GuardedFrames frames(max_w, max_h);
            frames.fill_random(c.sw, c.sh, ++seed, -range - 1, range);
            const Picture expected = model_resize(PathModel::int14, frames.source(), c.tw, c.th);
            for (const int threads : thread_counts) {
                SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th
                                                  << " range " << range << " threads " << threads);
                frames.fill(frames.source());
                ASSERT_EQ(run_frame(func_proc_avx2_int, frames, c.tw, c.th, threads), 1);
                EXPECT_EQ(first_difference(expected, frames.picture()), "");
                EXPECT_EQ(frames.guard_damage(), "");
                // Both axes at once: one pass over the frame, one swap.
                if (c.sw != c.tw && c.sh != c.th) {
                    EXPECT_FALSE(frames.output_in_source_buffer());
                }
            }
        }
    }
}

// Switching from the SSE2 integer path changes nothing in the frames.
TEST(Avx2IntPath, EqualsSse2IntegerPath) {
    SKIP_WITHOUT_AVX2();
    std::uint32_t seed = 100;
    for (const SizeCase& c : size_cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
        GuardedFrames frames(std::max(c.sw, c.tw) + c.slack, std::max(c.sh, c.th) + c.slack);
        frames.fill_random(c.sw, c.sh, ++seed, -32768, 32767);
        ASSERT_EQ(run_frame(func_proc_sse2_int, frames, c.tw, c.th, 3), 1);
        const Picture sse2 = frames.picture();
        frames.fill(frames.source());
        ASSERT_EQ(run_frame(func_proc_avx2_int, frames, c.tw, c.th, 3), 1);
        EXPECT_EQ(first_difference(sse2, frames.picture()), "");
    }
}

// An allocator that fails from a given call on, or every second call,
// counting calls.
std::atomic<int> allocations{0};
std::atomic<int> fail_from{1 << 30};
std::atomic<bool> fail_alternately{false};
void* failing_allocate(std::size_t bytes) {
    const int n = allocations++;
    return n >= fail_from || (fail_alternately && n % 2 != 0) ? nullptr : std::malloc(bytes);
}

struct FailingAllocator {
    FailingAllocator() {
        saved = table_allocator;
        allocations = 0;
        fail_from = 1 << 30;
        fail_alternately = false;
        table_allocator = TableAllocator{failing_allocate, std::free};
    }
    ~FailingAllocator() {
        table_allocator = saved;
        fail_alternately = false;
    }
    TableAllocator saved;
};

// Without memory for the tables the frame passes through unscaled; once the
// tables exist, passes without scratch memory still compute every value.
TEST(Avx2IntPath, RunsOutOfMemorySafely) {
    SKIP_WITHOUT_AVX2();
    FailingAllocator allocator;
    GuardedFrames frames(60, 40);
    frames.fill_random(60, 40, 3, -32768, 32767);
    const Picture source = frames.source();

    invalidate_built_sizes();
    fail_from = 0;
    ASSERT_EQ(run_frame(func_proc_avx2_int, frames, 45, 31, 2), 1);
    EXPECT_EQ(first_difference(source, frames.picture()), "");
    EXPECT_EQ(frames.guard_damage(), "");

    fail_from = 1 << 30;
    frames.fill(source);
    ASSERT_EQ(run_frame(func_proc_avx2_int, frames, 45, 31, 2), 1);  // builds the tables
    const Picture expected = model_resize(PathModel::int14, source, 45, 31);
    ASSERT_EQ(first_difference(expected, frames.picture()), "");

    for (const int threads : {no_exec_func, 3}) {
        fail_from = allocations.load();
        frames.fill(source);
        ASSERT_EQ(run_frame(func_proc_avx2_int, frames, 45, 31, threads), 1);
        EXPECT_GT(allocations.load(), fail_from.load());  // the scratch was asked for and refused
        EXPECT_EQ(first_difference(expected, frames.picture()), "");
        EXPECT_EQ(frames.guard_damage(), "");
    }

    // Some threads with scratch memory and some without, over several bands
    // of output rows: every value is still computed once.
    GuardedFrames tall(60, 150);
    tall.fill_random(60, 150, 4, -32768, 32767);
    const Picture tall_source = tall.source();
    const Picture tall_expected = model_resize(PathModel::int14, tall_source, 45, 130);
    fail_from = 1 << 30;
    ASSERT_EQ(run_frame(func_proc_avx2_int, tall, 45, 130, 1), 1);  // builds the tables
    fail_alternately = true;
    for (const int threads : {2, 3, 7}) {
        SCOPED_TRACE(::testing::Message() << "threads " << threads);
        tall.fill(tall_source);
        ASSERT_EQ(run_frame(func_proc_avx2_int, tall, 45, 130, threads), 1);
        EXPECT_EQ(first_difference(tall_expected, tall.picture()), "");
        EXPECT_EQ(tall.guard_damage(), "");
    }
}

}  // namespace
