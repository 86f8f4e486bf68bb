// Every processing path through its per-frame procedure against the scalar
// model of its arithmetic, bit for bit, over one table of sizes, for every
// thread setting, with every value outside the passes' destinations guarded.
// Then what only some paths have: the float paths' rounding, the integer
// paths' weight sums, the plain path's wide sums, the SSE2 integer dump and
// the AVX2 path's scratch memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "resample/column_shares.h"
#include "resample/paths.h"
#include "resample/plain.h"
#include "resample/resize_driver.h"
#include "resample/tap_tables.h"
#include "resize_filter/cpu_features.h"
#include "tests/support/frame_fixture.h"
#include "tests/support/path_models.h"

namespace {

// One path as the tests run it; the plain path once with each kernel set.
struct PathRun {
    SimdPath path;
    PlainKernels plain_kernels;
    std::string name() const {
        std::string n = path_descriptions[path].name;
        if (path == SIMD_PATH_PLAIN) n += plain_kernels == PlainKernels::vector ? "/vector" : "/scalar";
        return n;
    }
};

void PrintTo(const PathRun& run, std::ostream* out) { *out << run.name(); }

std::vector<PathRun> every_path_run() {
    std::vector<PathRun> runs;
    for (int p = 0; p < simd_path_count; ++p) {
        runs.push_back({static_cast<SimdPath>(p), PlainKernels::vector});
        if (p == SIMD_PATH_PLAIN) runs.push_back({SIMD_PATH_PLAIN, PlainKernels::scalar});
    }
    return runs;
}

const int thread_counts[] = {no_exfunc, no_exec_func, 1, 2, 3, 7};

struct SizeCase {
    int sw, sh, tw, th;
    int slack;             // capacity beyond the larger of source and target
    int max_w, max_h = 0;  // or the capacity itself, when not 0
    int capacity_w() const { return max_w > 0 ? max_w : std::max(sw, tw) + slack; }
    int capacity_h() const { return max_h > 0 ? max_h : std::max(sh, th) + slack; }
};

const SizeCase size_cases[] = {
    // Sizes 1..7, odd sizes, each axis alone, both ways, equal sizes.
    {1, 1, 3, 2, 0, 0}, {2, 3, 7, 1, 2, 0}, {5, 7, 3, 4, 0, 0}, {7, 5, 7, 2, 1, 0}, {3, 6, 3, 6, 0, 0},
    {4, 4, 8, 8, 3, 0}, {8, 8, 4, 4, 0, 0}, {6, 1, 1, 6, 0, 0}, {13, 11, 29, 5, 2, 0}, {33, 17, 16, 40, 0, 0},
    {29, 31, 31, 29, 1, 0}, {64, 3, 37, 3, 0, 0}, {3, 64, 3, 37, 5, 0}, {50, 40, 7, 9, 0, 0}, {9, 7, 50, 40, 0, 0},
    // Tiny sources reaching past both edges, rows of 3 x width values that
    // are not a multiple of 4 or 8, 2:1 and 6:5 reductions (exact float
    // ties), sources and targets as wide and tall as the buffer, one- and
    // two-pixel-wide buffers, reductions with more taps than the kernels
    // keep on the stack or convert at once.
    {1, 1, 7, 9, 0, 0}, {2, 2, 35, 5, 0, 0}, {3, 4, 11, 13, 0, 0}, {5, 5, 9, 3, 0, 0}, {4, 6, 1, 2, 0, 0},
    {6, 7, 5, 6, 0, 0}, {7, 8, 6, 7, 0, 9, 11}, {40, 5, 107, 7, 0, 0}, {30, 4, 321, 3, 0, 0}, {96, 12, 48, 6, 0, 0},
    {72, 18, 60, 15, 0, 0}, {67, 16, 67, 9, 0, 0}, {67, 12, 50, 12, 0, 0}, {67, 13, 66, 12, 0, 0},
    {33, 17, 16, 40, 0, 35, 41}, {1000, 2, 40, 1, 0, 0}, {9, 600, 9, 20, 0, 0}, {53, 45, 53, 45, 0, 0},
    {50, 9, 30, 9, 0, 0}, {1, 5, 1, 9, 0, 0}, {2, 3, 1, 3, 0, 0}, {1800, 1, 40, 1, 0, 0},
    // Rows wider than the plain path's transposed span; more taps than its
    // block and row kernels take (1100 -> 4: 1650 taps).
    {1500, 9, 700, 10, 0, 0}, {300, 2, 1700, 3, 1, 0}, {1100, 3, 4, 5, 0, 0}, {3, 1100, 2, 4, 0, 0},
    // Widths past one chunk of the AVX2 horizontal pass and past 16-value
    // groups, heights that leave a partial block of 16 rows, and heights that
    // slide its window of horizontal rows along many times, both ways.
    {400, 37, 251, 21, 3, 0}, {150, 20, 641, 47, 0, 0}, {321, 19, 321, 50, 0, 0}, {700, 5, 7, 3, 1, 0},
    {17, 300, 11, 9, 0, 0}, {61, 203, 45, 150, 1, 0}, {47, 120, 53, 301, 0, 0},
};

// The sources of one size case: small values (no path overshoots 16 bits),
// the full range (overshoot saturates), and only the extremes (saturation in
// both directions).
enum class Fill { small, full, extremes };

void fill_source(GuardedFrames& frames, const SizeCase& c, Fill fill, std::uint32_t seed) {
    switch (fill) {
        case Fill::small: frames.fill_random(c.sw, c.sh, seed, -4097, 4096); break;
        case Fill::full: frames.fill_random(c.sw, c.sh, seed, -32768, 32767); break;
        case Fill::extremes:
            frames.fill(c.sw, c.sh, [&](int x, int y, int ch) {
                return ((x * 7 + y * 13 + ch * 5 + static_cast<int>(seed)) % 3) == 0 ? -32768 : 32767;
            });
            break;
    }
}

bool skip_path(SimdPath path) { return !path_runnable(path); }

// The paths of one model that this processor runs.
std::vector<SimdPath> runnable_paths_of(PathModel model) {
    std::vector<SimdPath> paths;
    for (int p = 0; p < simd_path_count; ++p)
        if (model_of(static_cast<SimdPath>(p)) == model && path_runnable(p)) paths.push_back(static_cast<SimdPath>(p));
    return paths;
}

// Sets the rounding constants the plug-in's start sets, and restores the
// plain path's kernel choice.
class Paths : public ::testing::TestWithParam<PathRun> {
protected:
    void SetUp() override {
        std::fill(std::begin(round_bias_single), std::end(round_bias_single), 0.5f);
        std::fill(std::begin(round_bias_double), std::end(round_bias_double), 0.5);
        saved_kernels_ = plain_kernels;
        plain_kernels = GetParam().plain_kernels;
        if (skip_path(GetParam().path)) GTEST_SKIP() << "this processor lacks the path";
    }
    void TearDown() override { plain_kernels = saved_kernels_; }
    FuncProc proc() const { return path_procedure(GetParam().path); }
    PathModel model() const { return model_of(GetParam().path); }
    bool is_float() const { return model() == PathModel::single_float || model() == PathModel::double_float; }
    bool is_int14() const { return model() == PathModel::int14; }

private:
    PlainKernels saved_kernels_ = PlainKernels::scalar;
};

INSTANTIATE_TEST_SUITE_P(EveryPath, Paths, ::testing::ValuesIn(every_path_run()),
                         [](const ::testing::TestParamInfo<PathRun>& info) {
                             std::string n = info.param.name();
                             std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return n;
                         });

TEST_P(Paths, EqualModelForEveryThreadCount) {
    std::vector<std::unique_ptr<FakeHost>> hosts;
    for (const int threads : thread_counts) hosts.emplace_back(new FakeHost(threads));
    std::uint32_t seed = 1;
    for (const SizeCase& c : size_cases) {
        GuardedFrames frames(c.capacity_w(), c.capacity_h());
        for (const Fill fill : {Fill::small, Fill::full, Fill::extremes}) {
            fill_source(frames, c, fill, ++seed);
            const Picture source = frames.source();
            const Picture expected = model_resize(model(), source, c.tw, c.th);
            for (std::size_t t = 0; t < hosts.size(); ++t) {
                const int threads = thread_counts[t];
                // The thread split is already covered by the random fills.
                if (fill == Fill::extremes && threads != no_exec_func && threads != 3) continue;
                SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " in "
                                                  << c.capacity_w() << "x" << c.capacity_h() << " fill "
                                                  << static_cast<int>(fill) << " threads " << threads);
                frames.fill(source);
                hosts[t]->set_target(c.tw, c.th);
                ASSERT_EQ(hosts[t]->run(proc(), frames), 1);
                ASSERT_EQ(first_difference(expected, frames.picture()), "");
                ASSERT_EQ(frames.guard_damage(), "");
                // One swap per pass; both passes at once (the AVX2 path, and
                // every path through the host's threads) swap once.
                const int passes = (c.sw != c.tw) + (c.sh != c.th);
                const bool at_once = GetParam().path == SIMD_PATH_AVX2_INT || threads > 0;
                const int swaps = passes == 2 && at_once ? 1 : passes;
                EXPECT_EQ(frames.output_in_source_buffer(), swaps != 1);
            }
        }
    }
}

// A frame large enough for many interior outputs per chunk and thread.
TEST_P(Paths, LargerFrameEqualsModel) {
    GuardedFrames frames(360, 48);
    frames.fill_random(300, 48, 99, -32768, 32767);
    const Picture source = frames.source();
    for (const auto& [tw, th] : {std::pair{200, 32}, std::pair{357, 48}}) {
        SCOPED_TRACE(::testing::Message() << "-> " << tw << "x" << th);
        frames.fill(source);
        run_frame(proc(), frames, tw, th, 3);
        EXPECT_EQ(first_difference(model_resize(model(), source, tw, th), frames.picture()), "");
        EXPECT_EQ(frames.guard_damage(), "");
    }
}

// A reduction whose vertical taps need a window of rows beyond what a
// thread may hold (1100 -> 4 rows: 1650 taps of 8400-byte rows): the two
// passes run, one swap each, with the same values.
TEST_P(Paths, ReductionTooStrongForAWindowRunsTwoPasses) {
    GuardedFrames frames(1400, 1100);
    frames.fill_random(1400, 1100, 31, -32768, 32767);
    const Picture source = frames.source();
    run_frame(proc(), frames, 1300, 4, 3);
    EXPECT_EQ(first_difference(model_resize(model(), source, 1300, 4), frames.picture()), "");
    EXPECT_TRUE(frames.output_in_source_buffer());
    EXPECT_EQ(frames.guard_damage(), "");
}

// A target beyond the buffers' capacity is clamped to it.
TEST_P(Paths, TargetBeyondCapacityIsClamped) {
    GuardedFrames frames(10, 8);
    frames.fill_random(6, 5, 7, -32768, 32767);
    run_frame(proc(), frames, 40, 30, 3);
    EXPECT_EQ(first_difference(model_resize(model(), frames.source(), 10, 8), frames.picture()), "");
    EXPECT_EQ(frames.guard_damage(), "");
}

// Frames of changing sizes through one host: tables follow every change.
TEST_P(Paths, SizeChangesRebuildTheTables) {
    struct Step {
        int sw, sh, tw, th;
    };
    const Step steps[] = {{40, 30, 20, 15}, {40, 30, 20, 15}, {41, 30, 20, 15}, {41, 30, 57, 15}, {41, 31, 57, 44}};
    GuardedFrames frames(60, 50);
    FakeHost host(3);
    std::uint32_t seed = 5;
    for (const Step& s : steps) {
        host.set_target(s.tw, s.th);
        frames.fill_random(s.sw, s.sh, ++seed, -32768, 32767);
        ASSERT_EQ(host.run(proc(), frames), 1);
        EXPECT_EQ(first_difference(model_resize(model(), frames.source(), s.tw, s.th), frames.picture()), "")
            << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th;
    }
}

// Float paths keep a uniform value exactly at any value; the integer paths
// within +-4095 (their weights may add up to a unit more or less), the plain
// path within +-16383, also where an output's weights add up to 65535
// (2 -> 35) or 65534 (375 -> 247).
TEST_P(Paths, UniformFramesStayUniform) {
    std::vector<int> values{-32768, -16383, -4095, -1, 1001, 4095, 4096, 16383, 32767};
    const int limit = is_float() ? 32768 : model() == PathModel::plain ? 16383 : 4095;
    std::vector<SizeCase> cases{{96, 24, 48, 12, 0, 0}, {48, 12, 96, 24, 0, 0}, {1, 1, 5, 5, 0, 0},
                                {2, 3, 35, 7, 0, 0},    {768, 4, 640, 3, 0, 0}, {2, 2, 35, 35, 0, 0},
                                {375, 2, 247, 5, 0, 0}};
    for (const int v : values) {
        if (v < -limit || v > limit) continue;
        for (const SizeCase& c : cases) {
            GuardedFrames frames(std::max(c.sw, c.tw), std::max(c.sh, c.th));
            frames.fill(c.sw, c.sh, [&](int, int, int) { return v; });
            run_frame(proc(), frames, c.tw, c.th, 2);
            const Picture out = frames.picture();
            ASSERT_EQ(out.w, c.tw);
            ASSERT_EQ(out.h, c.th);
            for (const std::int16_t value : out.values)
                ASSERT_EQ(value, v) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
        }
    }
}

// Atomic: the workers of a frame ask for their memory at the same time.
std::atomic<int> allocations{0};
std::atomic<int> fail_from{-1};  // allocations from this count on fail; -1: none
void* counting_allocate(std::size_t bytes) {
    const int n = allocations++;
    const bool fail = fail_from >= 0 && n >= fail_from;
    return fail ? nullptr : std::malloc(bytes);
}

// Counts table allocations and can make them fail.
class PathAllocations : public Paths {
protected:
    void SetUp() override {
        Paths::SetUp();
        saved_ = table_allocator;
        table_allocator.allocate = counting_allocate;
        allocations = 0;
        fail_from = -1;
    }
    void TearDown() override {
        table_allocator = saved_;
        Paths::TearDown();
    }
    TableAllocator saved_{};
};

INSTANTIATE_TEST_SUITE_P(EveryPath, PathAllocations, ::testing::ValuesIn(every_path_run()),
                         [](const ::testing::TestParamInfo<PathRun>& info) {
                             std::string n = info.param.name();
                             std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return n;
                         });

TEST_P(PathAllocations, RebuildsOnlyWhenASizeChanges) {
    // The AVX2 path also asks for scratch memory per frame (its own test below).
    if (GetParam().path == SIMD_PATH_AVX2_INT) GTEST_SKIP() << "scratch memory per frame";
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
        allocations = 0;
        host.run(proc(), frames);
        EXPECT_EQ(allocations > 0, step.rebuilds) << step.sw << "x" << step.sh;
        EXPECT_EQ(first_difference(model_resize(model(), frames.source(), 21, 30), frames.picture()), "");
    }
    host.set_target(22, 30);
    frames.fill_random(18, 20, 4, -4096, 4096);
    allocations = 0;
    host.run(proc(), frames);
    EXPECT_GT(allocations, 0);
    invalidate_built_sizes();
    frames.fill_random(18, 20, 4, -4096, 4096);
    allocations = 0;
    host.run(proc(), frames);
    EXPECT_GT(allocations, 0);
}

// Out of memory at any allocation of a rebuild: the frame passes through
// unscaled, nothing is written outside the buffers, and the next frame
// with memory scales. Out of memory for a worker's window (the allocations
// after the tables'): the two passes run instead.
TEST_P(PathAllocations, FailedTablesPassTheFrameThroughUntilMemoryReturns) {
    // The AVX2 path's last allocations are scratch, without which it still scales.
    if (GetParam().path == SIMD_PATH_AVX2_INT) GTEST_SKIP() << "Avx2IntPath.RunsOutOfMemorySafely";
    const struct {
        int max_w, max_h, sw, sh, tw, th, threads;
    } setups[] = {{40, 30, 30, 20, 37, 25, 2}, {30, 30, 13, 17, 25, 11, 3}};
    for (const auto& s : setups) {
        GuardedFrames frames(s.max_w, s.max_h);
        FakeHost host(s.threads);
        FakeHost direct(no_exec_func);
        host.set_target(s.tw, s.th);
        direct.set_target(s.tw, s.th);
        frames.fill_random(s.sw, s.sh, 5, -32768, 32767);
        invalidate_built_sizes();
        allocations = 0;
        direct.run(proc(), frames);
        const int table_allocations = allocations;
        frames.fill_random(s.sw, s.sh, 5, -32768, 32767);
        invalidate_built_sizes();
        // The windows stay from frame to frame: let this frame ask for them.
        free_column_share_scratch();
        allocations = 0;
        host.run(proc(), frames);
        const int needed = allocations;
        // The first allocation, the second, one in each table, the last.
        for (const int fail_at : {0, 1, 3, 45, needed / 2, table_allocations, needed - 1}) {
            if (fail_at >= needed) continue;
            SCOPED_TRACE(::testing::Message() << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th
                                              << " failing from allocation " << fail_at << " of " << needed << " ("
                                              << table_allocations << " for the tables)");
            for (int attempt = 0; attempt < 2; ++attempt) {
                fail_from = -1;
                frames.fill_random(s.sw, s.sh, 5, -32768, 32767);
                const Picture scaled = model_resize(model(), frames.source(), s.tw, s.th);
                invalidate_built_sizes();
                free_column_share_scratch();
                allocations = 0;
                fail_from = fail_at;
                EXPECT_EQ(host.run(proc(), frames), 1);
                EXPECT_TRUE(frames.output_in_source_buffer());
                if (fail_at < table_allocations) {
                    EXPECT_EQ(first_difference(frames.source(), frames.picture()), "");
                    EXPECT_EQ(frames.guard_damage(), "");
                } else {
                    EXPECT_EQ(first_difference(scaled, frames.picture()), "");
                    // The threads that had memory may have written their
                    // columns of the scratch buffer before the two passes ran.
                    EXPECT_EQ(frames.guard_damage_beyond({s.tw, s.th}, {s.tw, std::max(s.sh, s.th)}), "");
                }
            }
            // Memory is back: the next frame builds and scales.
            fail_from = -1;
            frames.fill_random(s.sw, s.sh, 12, -32768, 32767);
            ASSERT_EQ(host.run(proc(), frames), 1);
            EXPECT_EQ(first_difference(model_resize(model(), frames.source(), s.tw, s.th), frames.picture()), "");
            EXPECT_EQ(frames.guard_damage(), "");
        }
    }
}

// The integer SIMD paths give the same frames as one another.
TEST(IntegerPaths, AgreeWithEachOther) {
    const std::vector<SimdPath> paths = runnable_paths_of(PathModel::int14);
    ASSERT_GE(paths.size(), 2u);
    std::uint32_t seed = 100;
    for (const SizeCase& c : size_cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
        GuardedFrames frames(c.capacity_w(), c.capacity_h());
        frames.fill_random(c.sw, c.sh, ++seed, -32768, 32767);
        const Picture source = frames.source();
        ASSERT_EQ(run_frame(path_procedure(paths[0]), frames, c.tw, c.th, 3), 1);
        const Picture first = frames.picture();
        for (std::size_t i = 1; i < paths.size(); ++i) {
            frames.fill(source);
            ASSERT_EQ(run_frame(path_procedure(paths[i]), frames, c.tw, c.th, 3), 1);
            EXPECT_EQ(first_difference(first, frames.picture()), "") << path_descriptions[paths[i]].name;
        }
    }
}

// Reducing 768 to 640, output 1's integer weights add up to 16383: a
// uniform 10000 comes out as 9999 there, in every integer SIMD path.
TEST(IntegerPaths, WeightsShortOfOneShowOnLargeValues) {
    for (const SimdPath path : runnable_paths_of(PathModel::int14)) {
        GuardedFrames frames(768, 1);
        frames.fill(768, 1, [](int, int, int) { return 10000; });
        run_frame(path_procedure(path), frames, 640, 1, 2);
        const Picture out = frames.picture();
        EXPECT_EQ(out.at(0, 0, 0), 10000) << path_descriptions[path].name;
        EXPECT_EQ(out.at(1, 0, 0), 9999) << path_descriptions[path].name;
        EXPECT_EQ(out.at(1, 0, 2), 9999) << path_descriptions[path].name;
    }
}

// Enlarging a ramp 0, 10, ..., 6390 from 640 to 1280: the first output sums
// about -0.7305 and stores -1, the last about 6390.731 and stores 6391.
TEST(FloatPaths, RoundTheRampEnds) {
    std::fill(std::begin(round_bias_single), std::end(round_bias_single), 0.5f);
    std::fill(std::begin(round_bias_double), std::end(round_bias_double), 0.5);
    for (const PathModel model : {PathModel::single_float, PathModel::double_float}) {
        for (const SimdPath path : runnable_paths_of(model)) {
            GuardedFrames frames(1280, 1);
            frames.fill(640, 1, [](int x, int, int) { return 10 * x; });
            run_frame(path_procedure(path), frames, 1280, 1, 2);
            const Picture out = frames.picture();
            EXPECT_EQ(out.at(0, 0, 0), -1) << path_descriptions[path].name;
            EXPECT_EQ(out.at(1279, 0, 0), 6391) << path_descriptions[path].name;
        }
    }
}

// A host's thread may run with an MXCSR of its own (flush-to-zero,
// denormals-are-zero, a flag already raised): the SSE float path must leave
// its control bits as they were and still give the model's frame.
TEST(SseFloatPath, LeavesTheThreadsMxcsrAsItFoundIt) {
    if (!path_runnable(SIMD_PATH_SSE_FLOAT)) GTEST_SKIP() << "this processor lacks the path";
    std::fill(std::begin(round_bias_single), std::end(round_bias_single), 0.5f);
    const unsigned flag_bits = 0x3F;
    const unsigned saved = _mm_getcsr();
    GuardedFrames frames(200, 90);
    frames.fill_random(150, 90, 7, -32768, 32767);
    const Picture source = frames.source();
    // The default; flush-to-zero and denormals-are-zero with a flag already raised.
    for (const unsigned control : {0x1F80u, 0x9FE0u}) {
        for (const auto& [tw, th] : {std::pair{200, 60}, std::pair{101, 90}, std::pair{150, 37}}) {
            SCOPED_TRACE(::testing::Message() << std::hex << "MXCSR " << control << std::dec << " -> " << tw << "x"
                                              << th);
            frames.fill(source);
            const Picture expected = model_resize(PathModel::single_float, source, tw, th);
            _mm_setcsr(control);
            run_frame(path_procedure(SIMD_PATH_SSE_FLOAT), frames, tw, th, no_exec_func);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(saved);
            EXPECT_EQ(after & ~flag_bits, control & ~flag_bits);
            EXPECT_EQ(first_difference(expected, frames.picture()), "");
            EXPECT_EQ(frames.guard_damage(), "");
        }
    }
}

// Values that plain 32-bit sums would wrap: the horizontal pass returns
// about 25 400 and the vertical pass over those sums passes 2^31.
TEST(PlainPath, LargeSumsSaturateInsteadOfWrapping) {
    IntTapTable t{};
    ASSERT_TRUE(build_plain_taps_reduce(28, 27, &t));
    const int centre = 13;
    const PlainKernels saved = plain_kernels;
    for (const PlainKernels kernels : {PlainKernels::vector, PlainKernels::scalar}) {
        plain_kernels = kernels;
        for (const int sign : {1, -1}) {
            SCOPED_TRACE(::testing::Message() << (kernels == PlainKernels::vector ? "vector" : "scalar")
                                              << " kernels, sign " << sign);
            GuardedFrames frames(28, 28);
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
            EXPECT_EQ(out.at(centre, centre, 0), sign > 0 ? 32767 : -32768);
            EXPECT_EQ(frames.guard_damage(), "");
        }
    }
    plain_kernels = saved;
    free_int_tap_table(&t);
}

struct PathTables {
    SimdPath path;
    const SimdTapTable* h;
    const SimdTapTable* v;
    int group_values;  // values per vertical group
    int entry_bytes;   // bytes per tap in a weight block, and its alignment
};

// Geometry of the tables after a frame: 3 x 321 = 963 values per row make
// 241 groups of 4 or 121 of 8; enlarging 320 to 640 gives runs of 5, 630, 5.
TEST(SimdTables, HaveTheRowGeometry) {
    const PathTables tables[] = {{SIMD_PATH_MMX_INT, &mmx_int_h_table, &mmx_int_v_table, 4, 8},
                                 {SIMD_PATH_SSE2_INT, &sse2_int_h_table, &sse2_int_v_table, 8, 16},
                                 {SIMD_PATH_SSE_FLOAT, &sse_float_h_table, &sse_float_v_table, 8, 16},
                                 {SIMD_PATH_SSE2_FLOAT, &sse2_float_h_table, &sse2_float_v_table, 4, 16}};
    for (const PathTables& t : tables) {
        SCOPED_TRACE(path_descriptions[t.path].name);
        GuardedFrames frames(700, 30);
        frames.fill_random(320, 20, 1, -100, 100);
        run_frame(path_procedure(t.path), frames, 321, 25, 0);
        EXPECT_EQ(t.h->units_per_line, 321);
        EXPECT_EQ(t.h->line_count, 20);
        EXPECT_EQ(t.h->stride_bytes, 700 * 6);
        EXPECT_EQ(t.v->units_per_line, t.group_values == 4 ? 241 : 121);
        EXPECT_EQ(t.v->line_count, 25);
        EXPECT_EQ(t.v->stride_bytes, 700 * 6);
        frames.fill_random(320, 20, 2, -100, 100);
        run_frame(path_procedure(t.path), frames, 640, 20, 0);
        ASSERT_EQ(t.h->output_count, 640);
        EXPECT_EQ(t.h->tap_count, 6);
        // First indices are clamped, and near the right edge moved left so
        // that all six samples lie inside.
        EXPECT_EQ(t.h->first_index[0], 0);
        EXPECT_EQ(t.h->first_index[4], 0);
        EXPECT_EQ(t.h->first_index[5], 0);
        EXPECT_EQ(t.h->first_index[639], 314);
        EXPECT_EQ(t.h->last_index, 319);
        for (int o = 0; o < 640; ++o) {
            EXPECT_EQ(t.h->sample_count[o], 6);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(folded_entries(*t.h, o)) % t.entry_bytes, 0u);
        }
    }
}

// Runs the test body in a fresh directory, the dump's current directory.
class DumpDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sincscale-dump-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
        std::remove((dir_ + "/dump.dat").c_str());
        rmdir((dir_ + "/dump.dat").c_str());
        rmdir(dir_.c_str());
    }
    static std::vector<char> read_dump() {
        std::ifstream in("dump.dat", std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string dir_;
    std::string saved_cwd_;
};

std::vector<char> little_endian(const Picture& p) {
    std::vector<char> bytes;
    for (const std::int16_t v : p.values) {
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF));
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
    }
    return bytes;
}

// Frame 46649 writes the unscaled source, h rows of 6 x w bytes; any
// other frame number writes nothing; the frame is scaled either way.
TEST_F(DumpDirectory, Sse2IntegerWritesFrame46649) {
    GuardedFrames frames(30, 20);
    FakeHost host(2);
    for (const int frame : {46648, 46650, 0}) {
        host.set_target(13, 11);
        frames.fill_random(27, 18, 3, -32768, 32767);
        frames.info().frame = frame;
        host.run(func_proc_sse2_int, frames);
        EXPECT_NE(access("dump.dat", F_OK), 0) << frame;
    }
    for (const auto& [tw, th] : {std::pair{13, 11}, std::pair{27, 18}}) {
        frames.fill_random(27, 18, 4, -32768, 32767);
        frames.info().frame = 46649;
        host.set_target(tw, th);
        host.run(func_proc_sse2_int, frames);
        const std::vector<char> dump = read_dump();
        ASSERT_EQ(dump.size(), 18u * 27 * 6);
        EXPECT_TRUE(dump == little_endian(frames.source()));
        EXPECT_EQ(first_difference(model_resize(PathModel::int14, frames.source(), tw, th), frames.picture()), "");
    }
}

TEST_F(DumpDirectory, UnwritableDumpLeavesTheFrameAlone) {
    ASSERT_EQ(mkdir("dump.dat", 0700), 0);  // fopen of a directory fails
    GuardedFrames frames(30, 20);
    frames.fill_random(27, 18, 5, -32768, 32767);
    frames.info().frame = 46649;
    FakeHost host(1);
    host.set_target(13, 11);
    ASSERT_EQ(host.run(func_proc_sse2_int, frames), 1);
    EXPECT_EQ(first_difference(model_resize(PathModel::int14, frames.source(), 13, 11), frames.picture()), "");
    EXPECT_EQ(frames.guard_damage(), "");
}

// A frame record wider than its buffer is refused whole: no dump is read
// from outside the buffer, and the frame passes through.
TEST_F(DumpDirectory, FrameLargerThanItsBufferIsNotDumped) {
    GuardedFrames frames(30, 20);
    frames.fill_random(27, 18, 6, -32768, 32767);
    frames.info().frame = 46649;
    frames.info().w = 31;
    FakeHost host(1);
    host.set_target(13, 11);
    ASSERT_EQ(host.run(func_proc_sse2_int, frames), 1);
    EXPECT_NE(access("dump.dat", F_OK), 0);
    EXPECT_EQ(frames.info().w, 31);
    EXPECT_EQ(frames.guard_damage(), "");
}

// An allocator that fails from a given call on, or every second call,
// counting calls (the AVX2 path's workers ask for scratch at the same time).
std::atomic<int> avx2_allocations{0};
std::atomic<int> avx2_fail_from{1 << 30};
std::atomic<bool> avx2_fail_alternately{false};
void* avx2_failing_allocate(std::size_t bytes) {
    const int n = avx2_allocations++;
    return n >= avx2_fail_from || (avx2_fail_alternately && n % 2 != 0) ? nullptr : std::malloc(bytes);
}

struct Avx2FailingAllocator {
    Avx2FailingAllocator() {
        saved = table_allocator;
        avx2_allocations = 0;
        avx2_fail_from = 1 << 30;
        avx2_fail_alternately = false;
        table_allocator = TableAllocator{avx2_failing_allocate, std::free};
    }
    ~Avx2FailingAllocator() {
        table_allocator = saved;
        avx2_fail_alternately = false;
    }
    TableAllocator saved;
};

// Frames wide enough for several column strips of both passes at once (2
// or 3 here): a strip per thread, and with more threads than strips, bands
// of rows that end in one strip and go on in the next. One swap: both passes
// ran at once.
TEST(Avx2IntPath, ColumnStripsEqualModelAtEveryThreadCount) {
    if (!path_runnable(SIMD_PATH_AVX2_INT)) GTEST_SKIP() << "processor without AVX2";
    const SizeCase cases[] = {{1900, 40, 1270, 30, 0, 0}, {1250, 24, 1900, 37, 0, 0}};
    for (const SizeCase& c : cases) {
        GuardedFrames frames(c.capacity_w(), c.capacity_h());
        frames.fill_random(c.sw, c.sh, 17, -32768, 32767);
        const Picture source = frames.source();
        const Picture expected = model_resize(PathModel::int14, source, c.tw, c.th);
        for (const int threads : {1, 2, 3, 7, 64}) {
            SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " threads "
                                              << threads);
            frames.fill(source);
            ASSERT_EQ(run_frame(func_proc_avx2_int, frames, c.tw, c.th, threads), 1);
            EXPECT_EQ(first_difference(expected, frames.picture()), "");
            EXPECT_EQ(frames.guard_damage(), "");
            EXPECT_FALSE(frames.output_in_source_buffer());
        }
    }
}

// Without memory for the tables the frame passes through unscaled; once the
// tables exist, passes without scratch memory still compute every value.
TEST(Avx2IntPath, RunsOutOfMemorySafely) {
    if (!path_runnable(SIMD_PATH_AVX2_INT)) GTEST_SKIP() << "processor without AVX2";
    Avx2FailingAllocator allocator;
    GuardedFrames frames(60, 40);
    frames.fill_random(60, 40, 3, -32768, 32767);
    const Picture source = frames.source();

    invalidate_built_sizes();
    avx2_fail_from = 0;
    ASSERT_EQ(run_frame(func_proc_avx2_int, frames, 45, 31, 2), 1);
    EXPECT_EQ(first_difference(source, frames.picture()), "");
    EXPECT_EQ(frames.guard_damage(), "");

    avx2_fail_from = 1 << 30;
    frames.fill(source);
    ASSERT_EQ(run_frame(func_proc_avx2_int, frames, 45, 31, 2), 1);  // builds the tables
    const Picture expected = model_resize(PathModel::int14, source, 45, 31);
    ASSERT_EQ(first_difference(expected, frames.picture()), "");

    for (const int threads : {no_exec_func, 3}) {
        avx2_fail_from = avx2_allocations.load();
        frames.fill(source);
        ASSERT_EQ(run_frame(func_proc_avx2_int, frames, 45, 31, threads), 1);
        EXPECT_GT(avx2_allocations.load(), avx2_fail_from.load());  // the scratch was asked for and refused
        EXPECT_EQ(first_difference(expected, frames.picture()), "");
        EXPECT_EQ(frames.guard_damage(), "");
    }

    // Some threads with scratch memory and some without, over several bands
    // of output rows, in one column strip or several (1900 -> 1270: a strip
    // per thread at 2 and 3 threads, fewer strips than threads at 7): every
    // value is still computed once.
    for (const auto& [sw, tw] : {std::pair{60, 45}, std::pair{1900, 1270}}) {
        SCOPED_TRACE(::testing::Message() << sw << " -> " << tw);
        GuardedFrames tall(sw, 150);
        tall.fill_random(sw, 150, 4, -32768, 32767);
        const Picture tall_source = tall.source();
        const Picture tall_expected = model_resize(PathModel::int14, tall_source, tw, 130);
        avx2_fail_alternately = false;
        avx2_fail_from = 1 << 30;
        ASSERT_EQ(run_frame(func_proc_avx2_int, tall, tw, 130, 1), 1);  // builds the tables
        avx2_fail_alternately = true;
        for (const int threads : {2, 3, 7}) {
            SCOPED_TRACE(::testing::Message() << "threads " << threads);
            tall.fill(tall_source);
            ASSERT_EQ(run_frame(func_proc_avx2_int, tall, tw, 130, threads), 1);
            EXPECT_EQ(first_difference(tall_expected, tall.picture()), "");
            EXPECT_EQ(tall.guard_damage(), "");
        }
    }
}

}  // namespace
