// The plain path through its per-frame procedure, against the scalar model.
#include "resample/plain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "tests/support/frame_fixture.h"
#include "tests/support/path_models.h"

namespace {

// Every frame is run once with each entry here, so the output must not depend on how the work is
// split; the first two entries are named constants and are used as they stand.
const int thread_counts[] = {no_exfunc, no_exec_func, 1, 2, 3, 7};

// One case: source width and height, then target width and height.
struct SizeCase {
    int sw, sh, tw, th;
    int slack;  // capacity beyond the larger of source and target
};

// Sizes 1..7, odd sizes, each axis alone, both ways, equal sizes.
const SizeCase size_cases[] = {
    {1, 1, 3, 2, 0},
    {2, 3, 7, 1, 2},
    {5, 7, 3, 4, 0},
    {7, 5, 7, 2, 1},
    {3, 6, 3, 6, 0},
    {4, 4, 8, 8, 3},
    {8, 8, 4, 4, 0},
    {6, 1, 1, 6, 0},
    {13, 11, 29, 5, 2},
    {33, 17, 16, 40, 0},
    {29, 31, 31, 29, 1},
    {64, 3, 37, 3, 0},
    {3, 64, 3, 37, 5},
    {50, 40, 7, 9, 0},
    {9, 7, 50, 40, 0},
    // Rows wider than one transposed span; more taps than the block and
    // row kernels take (1100 -> 4: 1650 taps).
    {1500, 9, 700, 10, 0},
    {300, 2, 1700, 3, 1},
    {1100, 3, 4, 5, 0},
    {3, 1100, 2, 4, 0},
};

// Runs the body with each set of pass kernels, restoring the default.
template <typename Body>
void with_each_kernel_set(Body body) {
    // The set is saved before the loop and restored after it, so later tests start with the kernel
    // set they had. A failed ASSERT inside body leaves only the lambda, so the restore still runs.
    const PlainKernels saved = plain_kernels;
    for (const PlainKernels kernels : {PlainKernels::vector, PlainKernels::scalar}) {
        SCOPED_TRACE(kernels == PlainKernels::vector ? "vector kernels" : "scalar kernels");
        plain_kernels = kernels;
        body();
    }
    plain_kernels = saved;
}

TEST(PlainPath, EqualsModelForEveryThreadCount) {
    with_each_kernel_set([] {
        // The seed goes up before each fill, so every size and range pair gets different data
        // while repeated runs stay reproducible.
        std::uint32_t seed = 1;
        for (const SizeCase& c : size_cases) {
            // The fill spans -range-1 to range: for example, -4097..4096, or the full int16 span
            // -32768..32767.
            for (const int range : {4096, 32767}) {
                const int max_w = std::max(c.sw, c.tw) + c.slack;
                const int max_h = std::max(c.sh, c.th) + c.slack;
                GuardedFrames frames(max_w, max_h);
                frames.fill_random(c.sw, c.sh, ++seed, -range - 1, range);
                const Picture expected = model_resize(PathModel::plain, frames.source(), c.tw, c.th);
                // Counts the axes whose size changes. For example, 5x7 -> 3x4 gives 2, 64x3 ->
                // 37x3 gives 1, and 3x6 -> 3x6 gives 0.
                const int passes = (c.sw != c.tw) + (c.sh != c.th);
                for (const int threads : thread_counts) {
                    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th
                                                      << " range " << range << " threads " << threads);
                    frames.fill(frames.source());
                    ASSERT_EQ(run_frame(func_proc_plain, frames, c.tw, c.th, threads), 1);
                    EXPECT_EQ(first_difference(expected, frames.picture()), "");
                    EXPECT_EQ(frames.guard_damage(), "");
                    // The output is expected in the source buffer after zero or two passes, and in
                    // the other buffer after exactly one pass.
                    EXPECT_EQ(frames.output_in_source_buffer(), passes != 1);
                }
            }
        }
    });
}

// Values that plain 32-bit sums would wrap: the horizontal pass returns
// about 25 400 and the vertical pass over those sums passes 2^31.
TEST(PlainPath, LargeSumsSaturateInsteadOfWrapping) {
    with_each_kernel_set([] {
        IntTapTable t{};
        // These are the taps for a 28 -> 27 reduction. Output 13 is the one whose sum is driven to
        // the limit.
        ASSERT_TRUE(build_plain_taps_reduce(28, 27, &t));
        const int centre = 13;
        for (const int sign : {1, -1}) {
            GuardedFrames frames(28, 28);
            // Each pixel takes the sign of the tap weight whose index matches its column and row.
            // Every product summed into output (13, 13) then has the same sign, so the magnitude
            // is as large as it can be.
            frames.fill(28, 28, [&](int x, int y, int) {
                int sx = 1, sy = 1;
                for (int k = 0; k < t.taps; ++k) {
                    if (t.indices[centre][k] == x) sx = t.weights[centre][k] < 0 ? -1 : 1;
                    if (t.indices[centre][k] == y) sy = t.weights[centre][k] < 0 ? -1 : 1;
                }
                return sign * sx * sy * 16384;
            });
            const Picture expected = model_resize(PathModel::plain, frames.source(), 27, 27);
            run_frame(func_proc_plain, frames, 27, 27, 2);
            const Picture out = frames.picture();
            EXPECT_EQ(first_difference(expected, out), "");
            // The sum must clamp to the int16 limits, 32767 or -32768, rather than wrap to the
            // opposite sign.
            EXPECT_EQ(out.at(centre, centre, 0), sign > 0 ? 32767 : -32768);
            EXPECT_EQ(frames.guard_damage(), "");
        }
        free_int_tap_table(&t);
    });
}

// A uniform picture stays uniform below 16384 in magnitude, also where an
// output's weights add up to 65535 (2 -> 35) or 65534 (375 -> 247).
TEST(PlainPath, UniformStaysUniform) {
    // All values stay below 16384 in magnitude, on both sides of zero.
    for (const int v : {-16383, -1, 4096, 16383}) {
        for (const SizeCase& c : {SizeCase{2, 2, 35, 35, 0}, SizeCase{375, 2, 247, 5, 0}}) {
            GuardedFrames frames(std::max(c.sw, c.tw), std::max(c.sh, c.th));
            frames.fill(c.sw, c.sh, [&](int, int, int) { return v; });
            run_frame(func_proc_plain, frames, c.tw, c.th, 1);
            const Picture out = frames.picture();
            // Every output must equal the input, including outputs whose weights sum to 65534 or
            // 65535. Rounding must therefore not lose a unit there.
            for (const std::int16_t value : out.values) ASSERT_EQ(value, v) << c.sw << " -> " << c.tw;
        }
    }
}

// The 40x30 target exceeds the 10x8 capacity. The result must match a model resize to exactly 10x8
// and leave the guards intact.
TEST(PlainPath, TargetBeyondCapacityIsClamped) {
    GuardedFrames frames(10, 8);
    frames.fill_random(6, 5, 7, -32768, 32767);
    run_frame(func_proc_plain, frames, 40, 30, 3);
    EXPECT_EQ(first_difference(model_resize(PathModel::plain, frames.source(), 10, 8), frames.picture()), "");
    EXPECT_EQ(frames.guard_damage(), "");
}

// Counts table allocations and can make them fail.
int allocations = 0;
// Shared by counting_allocate and the fixture, which resets both before each test.
int fail_from = -1;  // allocations from this count on fail; -1: none
void* counting_allocate(std::size_t bytes) {
    // The check runs before the increment. With fail_from 0 the first allocation fails; with
    // fail_from 2, allocations 0 and 1 succeed and all later ones fail.
    const bool fail = fail_from >= 0 && allocations >= fail_from;
    ++allocations;
    return fail ? nullptr : std::malloc(bytes);
}

class PlainPathAllocations : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = table_allocator;
        // Only allocate is replaced; TearDown restores the whole saved allocator.
        table_allocator.allocate = counting_allocate;
        allocations = 0;
        fail_from = -1;
    }
    void TearDown() override { table_allocator = saved_; }
    TableAllocator saved_{};
};

// The steps are: first size, same size, width changed, same, then height changed. Only a change of
// source size should allocate. After that, a change of target width, and then
// invalidate_built_sizes at unchanged sizes, must each allocate again.
TEST_F(PlainPathAllocations, RebuildsOnlyWhenASizeChanges) {
    GuardedFrames frames(40, 40);
    FakeHost host(2);
    host.set_target(21, 30);
    struct Step {
        int sw, sh;
        bool rebuilds;
    };
    for (const Step& step :
         {Step{17, 19, true}, Step{17, 19, false}, Step{18, 19, true}, Step{18, 19, false}, Step{18, 20, true}}) {
        frames.fill_random(step.sw, step.sh, 3, -4096, 4096);
        // The counter is reset after the fill, so only the run's own allocations count.
        allocations = 0;
        host.run(func_proc_plain, frames);
        // The output must match the model whether the tables were rebuilt or reused.
        EXPECT_EQ(allocations > 0, step.rebuilds) << step.sw << "x" << step.sh;
        EXPECT_EQ(first_difference(model_resize(PathModel::plain, frames.source(), 21, 30), frames.picture()), "");
    }
    host.set_target(22, 30);
    frames.fill_random(18, 20, 4, -4096, 4096);
    allocations = 0;
    host.run(func_proc_plain, frames);
    EXPECT_GT(allocations, 0);
    invalidate_built_sizes();
    frames.fill_random(18, 20, 4, -4096, 4096);
    allocations = 0;
    host.run(func_proc_plain, frames);
    EXPECT_GT(allocations, 0);
}

TEST_F(PlainPathAllocations, FailedTablesPassTheFrameThroughUntilMemoryReturns) {
    GuardedFrames frames(30, 30);
    FakeHost host(3);
    host.set_target(25, 11);
    frames.fill_random(13, 17, 5, -32768, 32767);
    // This clean first run builds everything, so its count is the number of allocations a full
    // build needs.
    invalidate_built_sizes();
    host.run(func_proc_plain, frames);
    const int needed = allocations;
    // Failing in the first table, between the tables, and at the last block.
    for (const int fail_at : {0, 1, needed / 2, needed - 1}) {
        SCOPED_TRACE(fail_at);
        // Each attempt invalidates first, so both attempts rebuild and both meet the failure. Each
        // time the frame must still return 1 and come out unchanged in the source buffer.
        for (int attempt = 0; attempt < 2; ++attempt) {
            frames.fill_random(13, 17, 5, -32768, 32767);
            invalidate_built_sizes();
            allocations = 0;
            fail_from = fail_at;
            EXPECT_EQ(host.run(func_proc_plain, frames), 1);
            EXPECT_EQ(first_difference(frames.source(), frames.picture()), "");
            EXPECT_TRUE(frames.output_in_source_buffer());
            EXPECT_EQ(frames.guard_damage(), "");
        }
        // Memory is back: the next frame builds and scales.
        fail_from = -1;
        frames.fill_random(13, 17, 5, -32768, 32767);
        host.run(func_proc_plain, frames);
        EXPECT_EQ(first_difference(model_resize(PathModel::plain, frames.source(), 25, 11), frames.picture()), "");
        EXPECT_EQ(frames.guard_damage(), "");
    }
}

}  // namespace
