// Frames of unchanging sizes, as a host runs them one after another: after
// the first frame no path allocates anything, whatever the threads; the
// worker threads' memory never changes a value (threads against the direct
// call, in any order of the host's indices and for hosts that change their
// thread count); and a worker without memory still computes its share.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resample/tap_tables.h"
#include "resize_filter/cpu_features.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/frame_fixture.h"
#include "tests/support/path_models.h"

// The plug-in's start (empty tables, the float paths' rounding constants)
// and end (frees every path's tables).
BOOL HOST_CDECL func_init(FILTER* fp);
BOOL HOST_CDECL func_exit(FILTER* fp);

namespace {

#define SKIP_WITHOUT_AVX2() \
    if (!path_runnable(SIMD_PATH_AVX2_INT)) GTEST_SKIP() << "processor without AVX2"

// Both axes shrinking, both growing, one axis alone each way; tall enough
// for several blocks and bands of rows.
struct SizeCase {
    int sw, sh, tw, th;
};
const SizeCase size_cases[] = {{90, 120, 61, 83}, {40, 37, 97, 101}, {75, 50, 52, 50}, {33, 70, 33, 131}};

// The tables' allocator, counting; worker threads allocate too.
std::atomic<int> allocations{0};
std::atomic<int> made{0};  // allocations that succeeded
std::atomic<int> releases{0};
std::atomic<int> fail_from{-1};  // allocations from this count on fail; -1: none

class SteadyFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing of an earlier test stays behind to be counted.
        func_exit(nullptr);
        func_init(nullptr);
        invalidate_built_sizes();
        saved_ = table_allocator;
        allocations = 0;
        made = 0;
        releases = 0;
        fail_from = -1;
        table_allocator = TableAllocator{[](std::size_t bytes) -> void* {
                                             const int n = allocations++;
                                             const int limit = fail_from.load();
                                             if (limit >= 0 && n >= limit) return nullptr;
                                             ++made;
                                             return std::malloc(bytes);
                                         },
                                         [](void* block) {
                                             ++releases;
                                             std::free(block);
                                         }};
    }
    void TearDown() override {
        func_exit(nullptr);
        table_allocator = saved_;
    }

private:
    TableAllocator saved_{};
};

// A host whose threads run the indices one after another, last index first,
// with any thread count (also beyond what a pool of this machine would have).
class SequentialHost {
public:
    explicit SequentialHost(int threads) : threads_(threads) {
        record_.filter.track = track_;
        record_.filter.exfunc = &exfunc_;
        record_.host = this;
        exfunc_.exec_multi_thread_func = &SequentialHost::exec;
    }
    void set_target(int w, int h) {
        track_[0] = w;
        track_[1] = h;
    }
    BOOL run(FuncProc proc, GuardedFrames& frames) { return proc(&record_.filter, &frames.info()); }
    FILTER& filter() { return record_.filter; }

private:
    static BOOL HOST_CDECL exec(MULTI_THREAD_FUNC func, void* param1, void* param2) {
        const SequentialHost* host = reinterpret_cast<Record*>(static_cast<FILTER*>(param1))->host;
        for (int t = host->threads_ - 1; t >= 0; --t) func(t, host->threads_, param1, param2);
        return 1;
    }
    struct Record {
        FILTER filter;
        SequentialHost* host;
    };
    Record record_{};
    EXFUNC exfunc_{};
    int track_[2] = {0, 0};
    int threads_;
};

TEST_F(SteadyFrames, NoAllocationAfterTheFirstFrameOfUnchangedSizes) {
    std::uint32_t seed = 1;
    for (const PathDescription& p : path_descriptions) {
        if (!path_runnable(p.id)) continue;
        for (const SizeCase& c : size_cases) {
            GuardedFrames frames(std::max(c.sw, c.tw), std::max(c.sh, c.th));
            for (const int threads : {no_exec_func, 1, 3, 8}) {
                SCOPED_TRACE(::testing::Message() << p.symbol << " " << c.sw << "x" << c.sh << " -> " << c.tw << "x"
                                                  << c.th << " threads " << threads);
                FakeHost host(threads);
                host.set_target(c.tw, c.th);
                for (int frame = 0; frame < 4; ++frame) {
                    frames.fill_random(c.sw, c.sh, ++seed, -32768, 32767);
                    const int before = allocations.load();
                    ASSERT_EQ(host.run(path_procedure(p.id), frames), 1);
                    if (frame > 0) {
                        EXPECT_EQ(allocations.load(), before) << "frame " << frame;
                    }
                    EXPECT_EQ(first_difference(model_resize(model_of(static_cast<SimdPath>(p.id)), frames.source(), c.tw, c.th), frames.picture()),
                              "");
                    EXPECT_EQ(frames.guard_damage(), "");
                }
            }
        }
    }
    // Everything the frames made goes with the tables.
    func_exit(nullptr);
    EXPECT_EQ(releases.load(), made.load());
}

// Frames through hosts of every kind, sizes growing and shrinking between
// them and thread counts changing: every frame equals the direct call's.
TEST_F(SteadyFrames, ThreadsEqualTheDirectCall) {
    // Tall frames give a thread of the hosts that run one index after
    // another every band in turn (the last index runs first).
    const SizeCase steps[] = {{64, 48, 40, 30},   {64, 48, 40, 30},  {120, 90, 200, 150}, {120, 90, 200, 150},
                              {30, 200, 31, 60},  {61, 199, 45, 150}, {45, 150, 61, 199}, {64, 48, 40, 30}};
    std::uint32_t seed = 50;
    for (const PathDescription& p : path_descriptions) {
        if (!path_runnable(p.id)) continue;
        const FuncProc proc = path_procedure(p.id);
        FakeHost direct(no_exec_func);
        std::unique_ptr<FakeHost> pools[] = {std::make_unique<FakeHost>(2), std::make_unique<FakeHost>(3),
                                             std::make_unique<FakeHost>(8)};
        std::unique_ptr<SequentialHost> sequential[] = {std::make_unique<SequentialHost>(5),
                                                        std::make_unique<SequentialHost>(70)};
        GuardedFrames frames(200, 200);
        for (const SizeCase& s : steps) {
            frames.fill_random(s.sw, s.sh, ++seed, -32768, 32767);
            direct.set_target(s.tw, s.th);
            ASSERT_EQ(direct.run(proc, frames), 1);
            const Picture expected = frames.picture();
            const auto check = [&](const char* host, int threads) {
                SCOPED_TRACE(::testing::Message() << p.symbol << " " << s.sw << "x" << s.sh << " -> " << s.tw << "x"
                                                  << s.th << " " << host << " " << threads);
                EXPECT_EQ(first_difference(expected, frames.picture()), "");
                EXPECT_EQ(frames.guard_damage(), "");
            };
            // Twice through every host, so that each meets memory made by
            // the others' thread indices.
            for (int round = 0; round < 2; ++round) {
                for (auto& host : pools) {
                    frames.fill(frames.source());
                    host->set_target(s.tw, s.th);
                    ASSERT_EQ(host->run(proc, frames), 1);
                    check("pool", host->exec_calls());
                }
                for (int i = 0; i < 2; ++i) {
                    frames.fill(frames.source());
                    sequential[i]->set_target(s.tw, s.th);
                    ASSERT_EQ(sequential[i]->run(proc, frames), 1);
                    check("one index after another", i == 0 ? 5 : 70);
                }
            }
        }
    }
}

// The memory the plug-in holds for 4K frames at 64 threads (a 32-bit host's
// address space holds it beside everything else) stays under 64 MB, with
// windows cut to the budget giving the direct call's frame; a reduction
// whose windows do not fit at that count runs the two passes. The paths
// whose workers follow thread_share share one window code (the SSE2 integer
// path stands for them); the AVX2 path has its own (the bench shows every
// path's figure).
TEST_F(SteadyFrames, ThreadsMemoryStaysWithinBudget) {
    constexpr std::size_t most_bytes = std::size_t{64} << 20;
    const struct {
        int max_w, max_h;
        SizeCase c;
        bool two_passes[2];  // at 64 threads: the SSE2 integer path, the AVX2 path
    } cases[] = {{3840, 2160, {3840, 2160, 1920, 1080}, {false, false}},
                 {3840, 2160, {1920, 1080, 3840, 2160}, {false, false}},
                 // 15 rows per output: 64 windows of the size one thread
                 // gets would hold 69 MB.
                 {3840, 2160, {3840, 2160, 1920, 864}, {false, false}},
                 {1000, 1100, {1000, 1100, 999, 50}, {true, true}},
                 // Each output reads most of the 1100 rows: the AVX2 path's
                 // pair vectors of one batch of them, made by 64 threads,
                 // would hold 72 MB.
                 {1000, 1100, {1000, 1100, 90, 4}, {true, false}},
                 {1000, 1100, {1000, 1100, 1000, 4}, {false, false}}};
    for (const auto& k : cases) {
        const SizeCase& c = k.c;
        // Plain buffers: at this size the guarded frames' bookkeeping would
        // take most of the time (the other tests guard every path's writes).
        const std::size_t pixels = static_cast<std::size_t>(k.max_w) * k.max_h;
        std::vector<PIXEL_YC> source(pixels), edit(pixels), temp(pixels), expected(pixels);
        std::mt19937 rng(71);
        for (PIXEL_YC& px : source)
            px = PIXEL_YC{static_cast<std::int16_t>(rng() % 8192), static_cast<std::int16_t>(rng() % 8192 - 4096),
                          static_cast<std::int16_t>(rng() % 8192 - 4096)};
        const auto run = [&](FILTER& filter, FuncProc proc) {
            edit = source;
            FILTER_PROC_INFO info{};
            info.ycp_edit = edit.data();
            info.ycp_temp = temp.data();
            info.w = c.sw;
            info.h = c.sh;
            info.max_w = k.max_w;
            info.max_h = k.max_h;
            proc(&filter, &info);
            EXPECT_EQ(info.w, c.tw);
            EXPECT_EQ(info.h, c.th);
            return info.ycp_edit;
        };
        const auto same_target = [&](const PIXEL_YC* a, const PIXEL_YC* b) {
            for (int y = 0; y < c.th; ++y)
                if (std::memcmp(a + static_cast<std::size_t>(y) * k.max_w, b + static_cast<std::size_t>(y) * k.max_w,
                                sizeof(PIXEL_YC) * c.tw) != 0)
                    return false;
            return true;
        };
        for (const SimdPath path : {SIMD_PATH_SSE2_INT, SIMD_PATH_AVX2_INT}) {
            if (!path_runnable(path)) continue;
            SCOPED_TRACE(::testing::Message() << path_descriptions[path].symbol << " " << c.sw << "x" << c.sh
                                              << " -> " << c.tw << "x" << c.th);
            const FuncProc proc = path_procedure(path);
            FakeHost direct(no_exec_func);
            direct.set_target(c.tw, c.th);
            const PIXEL_YC* out = run(direct.filter(), proc);
            std::copy(out, out + pixels, expected.begin());

            AllocationMeter meter;
            SequentialHost host(64);
            host.set_target(c.tw, c.th);
            out = run(host.filter(), proc);
            EXPECT_LT(meter.peak_bytes(), most_bytes);
            EXPECT_TRUE(same_target(expected.data(), out));
            // Two passes swap twice.
            EXPECT_EQ(out == edit.data(), k.two_passes[path == SIMD_PATH_AVX2_INT ? 1 : 0]);
        }
    }
}

// A host that runs fewer threads than before: the memory of the thread
// indices it no longer runs goes, so that what the plug-in holds is what a
// fresh start at that count holds.
TEST_F(SteadyFrames, FewerThreadsReleaseTheOthersMemory) {
    const SizeCase c{160, 120, 90, 70};
    GuardedFrames frames(c.sw, c.sh);
    frames.fill_random(c.sw, c.sh, 80, -4096, 4096);
    const Picture source = frames.source();
    for (const PathDescription& p : path_descriptions) {
        if (!path_runnable(p.id)) continue;
        SCOPED_TRACE(p.symbol);
        const FuncProc proc = path_procedure(p.id);
        std::size_t held_after_fewer = 0;
        {
            AllocationMeter meter;
            for (const int threads : {64, 8}) {
                SequentialHost host(threads);
                host.set_target(c.tw, c.th);
                frames.fill(source);
                ASSERT_EQ(host.run(proc, frames), 1);
            }
            held_after_fewer = meter.held_bytes();
        }
        AllocationMeter fresh;
        SequentialHost host(8);
        host.set_target(c.tw, c.th);
        frames.fill(source);
        ASSERT_EQ(host.run(proc, frames), 1);
        EXPECT_EQ(held_after_fewer, fresh.held_bytes());
    }
}

// A worker whose memory cannot be had on its first use still computes
// every value it takes, or leaves them to the others; the next frame with
// memory makes it, and the one after allocates nothing.
TEST_F(SteadyFrames, Avx2WorkerWithoutMemoryStillScales) {
    SKIP_WITHOUT_AVX2();
    for (const SizeCase& c : size_cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
        GuardedFrames frames(std::max(c.sw, c.tw), std::max(c.sh, c.th));
        frames.fill_random(c.sw, c.sh, 9, -32768, 32767);
        const Picture expected = model_resize(PathModel::int14, frames.source(), c.tw, c.th);
        ASSERT_EQ(run_frame(func_proc_avx2_int, frames, c.tw, c.th, 2), 1);  // builds the tables
        for (const int threads : {no_exec_func, 3, 7}) {
            SCOPED_TRACE(::testing::Message() << "threads " << threads);
            FakeHost host(threads);
            host.set_target(c.tw, c.th);
            fail_from = allocations.load();
            frames.fill(frames.source());
            ASSERT_EQ(host.run(func_proc_avx2_int, frames), 1);
            EXPECT_GT(allocations.load(), fail_from.load());  // asked for and refused
            EXPECT_EQ(first_difference(expected, frames.picture()), "");
            EXPECT_EQ(frames.guard_damage(), "");

            fail_from = -1;
            for (int frame = 0; frame < 2; ++frame) {
                const int before = allocations.load();
                frames.fill(frames.source());
                ASSERT_EQ(host.run(func_proc_avx2_int, frames), 1);
                EXPECT_EQ(allocations.load() > before, frame == 0);
                EXPECT_EQ(first_difference(expected, frames.picture()), "");
                EXPECT_EQ(frames.guard_damage(), "");
            }
        }
    }
}

// Out of memory anywhere in the AVX2 path's rebuild, its own records
// included: the frame passes through unscaled and the next one scales.
// Out of memory only for the worker's scratch: the frame scales.
TEST_F(SteadyFrames, Avx2RebuildWithoutMemoryPassesTheFrameThrough) {
    SKIP_WITHOUT_AVX2();
    GuardedFrames frames(90, 120);
    frames.fill_random(90, 120, 21, -32768, 32767);
    const Picture source = frames.source();
    const Picture expected = model_resize(PathModel::int14, source, 61, 83);
    FakeHost host(no_exec_func);  // one worker: the rebuild, then one scratch block
    host.set_target(61, 83);
    ASSERT_EQ(host.run(func_proc_avx2_int, frames), 1);
    const int needed = allocations.load();
    avx2_int_free_tables();
    made = 0;
    releases = 0;
    for (int fail_at = 0; fail_at < needed; ++fail_at) {
        SCOPED_TRACE(::testing::Message() << "failing from allocation " << fail_at << " of " << needed);
        invalidate_built_sizes();
        allocations = 0;
        fail_from = fail_at;
        frames.fill(source);
        ASSERT_EQ(host.run(func_proc_avx2_int, frames), 1);
        const bool rebuilt = fail_at == needed - 1;
        EXPECT_EQ(first_difference(rebuilt ? expected : source, frames.picture()), "");
        EXPECT_EQ(frames.guard_damage(), "");
        fail_from = -1;
        frames.fill(source);
        ASSERT_EQ(host.run(func_proc_avx2_int, frames), 1);
        EXPECT_EQ(first_difference(expected, frames.picture()), "");
        avx2_int_free_tables();
        EXPECT_EQ(releases.load(), made.load()) << "every block made is freed";
        made = 0;
        releases = 0;
    }
}

}  // namespace
