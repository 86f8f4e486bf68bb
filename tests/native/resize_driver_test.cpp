// The per-frame skeleton with a recording path, thread_share, the bands that
// threads take from each other, and the guard of the test fixture itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "resample/resize_driver.h"
#include "resample/work_schedule.h"
#include "tests/support/frame_fixture.h"

namespace {

// Each thread gets one contiguous range, in thread order, and the earlier threads take the
// remainder one item each. For 10 over 4, 10/4 is 2 with 2 left over, so threads 0 and 1 get 3
// items (at 0 and 3) and threads 2 and 3 get 2 (at 6 and 8). Threads beyond the item count get
// count 0, starting at the item count.
TEST(ThreadShare, SplitsInThreadOrder) {
    // shares holds one expected range per thread, indexed by thread number, so its size must equal
    // threads.
    struct Case {
        int items, threads;
        std::vector<ThreadShare> shares;
    } cases[] = {
        {10, 4, {{0, 3}, {3, 3}, {6, 2}, {8, 2}}},
        {2, 4, {{0, 1}, {1, 1}, {2, 0}, {2, 0}}},
        {640, 3, {{0, 214}, {214, 213}, {427, 213}}},
        {321, 4, {{0, 81}, {81, 80}, {161, 80}, {241, 80}}},
        {5, 1, {{0, 5}}},
    };
    for (const Case& c : cases)
        for (int t = 0; t < c.threads; ++t) {
            const ThreadShare s = thread_share(c.items, t, c.threads);
            EXPECT_EQ(s.start, c.shares[t].start) << c.items << " over " << c.threads << ", thread " << t;
            EXPECT_EQ(s.count, c.shares[t].count) << c.items << " over " << c.threads << ", thread " << t;
        }
}

// Threads that take bands as the passes do, some starting late so that the
// others take from their shares and from what was taken before: every item
// is taken exactly once, whatever the order. (A lost band would not show in
// a frame: the pass that runs both at once then falls back on two passes.)
TEST(BandShares, EveryItemTakenOnce) {
    // Only threads below owners have a share of their own; the rest only take from others, as in
    // 300 items over 6 threads with 2 owners.
    struct Case {
        int items, threads, owners;
    } cases[] = {{720, 8, 8}, {1080, 8, 8}, {37, 8, 8}, {5, 3, 3}, {300, 6, 2}, {1, 4, 4}};
    for (const Case& c : cases)
        for (int late = 0; late < c.threads; late += c.threads > 1 ? c.threads - 1 : 1) {
            BandShares bands;
            bands.items = c.items;
            // Atomic counters let a band that is taken twice be counted without a data race, so it
            // shows as a 2.
            std::vector<std::atomic<int>> taken(static_cast<std::size_t>(c.items));
            std::atomic<int> bad_reach{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < c.threads; ++t)
                threads.emplace_back([&, t] {
                    // The 2 ms delay lets the other threads use up their own shares and begin
                    // taking from the late thread's share.
                    if (t == late) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    for (;;) {
                        int reach = 0;
                        ThreadShare band = t < c.owners ? take_own_band(bands, t, c.owners, &reach) : ThreadShare{0, 0};
                        // Once its own share is empty, or for a non-owner from the start, the
                        // thread takes a band from another owner.
                        if (band.count == 0) band = take_other_band(bands, t, c.owners, &reach);
                        if (band.count == 0) break;
                        // An owner's reported reach must cover the end of the band it was given;
                        // anything less counts as bad.
                        if (t < c.owners && reach < band.start + band.count) ++bad_reach;
                        for (int i = band.start; i < band.start + band.count; ++i) ++taken[static_cast<std::size_t>(i)];
                        // Yielding interleaves the threads' takes more often.
                        std::this_thread::yield();
                    }
                });
            for (std::thread& t : threads) t.join();
            for (int i = 0; i < c.items; ++i)
                EXPECT_EQ(taken[static_cast<std::size_t>(i)].load(), 1)
                    << "item " << i << " of " << c.items << " over " << c.threads << " threads, thread " << late
                    << " late";
            EXPECT_EQ(bad_reach.load(), 0);
        }
}

// A path that records what the skeleton asks of it.
struct Calls {
    int rebuilds = 0;
    int h_direct = 0, v_direct = 0;
    // These are atomic so that worker calls on pool threads can count concurrently; FakeHost
    // pooled(3) gives three worker calls per pass.
    std::atomic<int> h_workers{0}, v_workers{0};
    // When set, the rebuild returns false before recording sizes, which the steps below treat as
    // running out of memory.
    bool fail_rebuild = false;
} calls;

bool record_rebuild(FILTER* fp, FILTER_PROC_INFO* fpip) {
    ++calls.rebuilds;
    if (calls.fail_rebuild) return false;
    // Storing the built sizes is what lets a following frame with the same sizes skip the rebuild,
    // as the second step expects.
    built_sizes = BuiltSizes{target_width(fp, fpip), target_height(fp, fpip), fpip->w, fpip->h};
    return true;
}
void record_h(FILTER_PROC_INFO*) { ++calls.h_direct; }
void record_v(FILTER_PROC_INFO*) { ++calls.v_direct; }
void HOST_CDECL record_h_worker(int, int, void*, void*) { ++calls.h_workers; }
void HOST_CDECL record_v_worker(int, int, void*, void*) { ++calls.v_workers; }

// The two paths have the same functions but are distinct objects; switching from path_a to path_b
// still rebuilds, so the skeleton tells paths apart by identity.
const ResizePath path_a = {record_rebuild, record_h, record_v, record_h_worker, record_v_worker};
const ResizePath path_b = {record_rebuild, record_h, record_v, record_h_worker, record_v_worker};

// The steps are cumulative: each one depends on the built_sizes left by the one before.
TEST(ResizeSkeleton, RebuildsPassesAndSwaps) {
    FakeHost direct(no_exec_func);
    FakeHost pooled(3);
    FILTER_PROC_INFO info{};
    PIXEL_YC a[1], b[1];
    struct Step {
        const ResizePath* path;
        FakeHost* host;
        int sw, sh, tw, th;
        bool invalidate, fail;
        int rebuilds, h_direct, v_direct, h_workers, v_workers;
        bool swapped;
        int max_w = 40;
    } steps[] = {
        {&path_a, &direct, 10, 10, 10, 10, false, false, 1, 0, 0, 0, 0, false},  // equal: tables recorded only
        {&path_a, &direct, 10, 10, 10, 10, false, false, 0, 0, 0, 0, 0, false},
        {&path_a, &direct, 10, 10, 12, 10, false, false, 1, 1, 0, 0, 0, true},
        {&path_a, &direct, 10, 10, 12, 10, false, false, 0, 1, 0, 0, 0, true},
        {&path_a, &direct, 10, 10, 10, 7, false, false, 1, 0, 1, 0, 0, true},
        {&path_a, &pooled, 10, 10, 12, 7, false, false, 1, 0, 0, 3, 3, false},
        {&path_b, &pooled, 10, 10, 12, 7, false, false, 1, 0, 0, 3, 3, false},  // another path's tables
        {&path_b, &pooled, 10, 10, 12, 7, true, false, 1, 0, 0, 3, 3, false},   // window asked for a rebuild
        {&path_b, &pooled, 11, 10, 12, 7, false, true, 1, 0, 0, 0, 0, false},   // out of memory: passes through
        {&path_b, &pooled, 11, 10, 12, 7, false, false, 1, 0, 0, 3, 3, false},  // and tries again
        {&path_b, &pooled, 11, 10, 99, 7, false, false, 1, 0, 0, 3, 3, false},  // clamped to max_w = 40
        {&path_b, &pooled, 11, 10, 12, 7, false, false, 1, 0, 0, 3, 3, false},
        {&path_b, &pooled, 11, 10, 12, 7, false, false, 1, 0, 0, 3, 3, false, 48},  // new row stride
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(&s - steps);
        // Only the counters are reset for each step; built_sizes carries over.
        calls.rebuilds = calls.h_direct = calls.v_direct = 0;
        calls.h_workers = calls.v_workers = 0;
        calls.fail_rebuild = s.fail;
        if (s.invalidate) invalidate_built_sizes();
        info = FILTER_PROC_INFO{};
        info.ycp_edit = a;
        info.ycp_temp = b;
        info.w = s.sw;
        info.h = s.sh;
        info.max_w = s.max_w;
        info.max_h = 40;
        s.host->set_target(s.tw, s.th);
        FILTER& fp = s.host->filter();
        // A failed rebuild leaves the source size. Otherwise the width is held to 40, so a target
        // of 99 becomes 40.
        const int expected_w = s.fail ? s.sw : (s.tw > 40 ? 40 : s.tw);
        const int expected_h = s.fail ? s.sh : s.th;
        EXPECT_EQ(run_resize_frame(*s.path, &fp, &info), 1);
        EXPECT_EQ(calls.rebuilds, s.rebuilds);
        EXPECT_EQ(calls.h_direct, s.h_direct);
        EXPECT_EQ(calls.v_direct, s.v_direct);
        EXPECT_EQ(calls.h_workers, s.h_workers);
        EXPECT_EQ(calls.v_workers, s.v_workers);
        // In the table, a single pass leaves the result in b, while both passes or no pass leave
        // it in a.
        EXPECT_EQ(info.ycp_edit == b, s.swapped);
        EXPECT_EQ(info.w, expected_w);
        EXPECT_EQ(info.h, expected_h);
        // After a failed rebuild built_sizes is not checked, because record_rebuild returned
        // before writing it.
        if (!s.fail) {
            EXPECT_EQ(built_sizes.target_w, expected_w);
            EXPECT_EQ(built_sizes.source_w, s.sw);
        }
    }
}

// The fixture notices a write one value past the target row.
BOOL HOST_CDECL overrunning_proc(FILTER* fp, FILTER_PROC_INFO* fpip) {
    // Each pixel is three int16 values. Because v goes up to 3*tw inclusive, it writes one value
    // past each row: for tw 5 that is index 15, which is x 5, byte 0.
    const int tw = fp->track[0];
    auto* dst = reinterpret_cast<std::int16_t*>(fpip->ycp_temp);
    for (int y = 0; y < fpip->h; ++y)
        for (int v = 0; v <= 3 * tw; ++v) dst[y * fpip->max_w * 3 + v] = 1;
    std::swap(fpip->ycp_edit, fpip->ycp_temp);
    fpip->w = tw;
    return 1;
}

TEST(GuardedFrames, NamesTheFirstDamagedValue) {
    GuardedFrames frames(8, 4);
    frames.fill_random(6, 3, 1, -100, 100);
    run_frame(overrunning_proc, frames, 5, 3, no_exec_func);
    const std::string damage = frames.guard_damage();
    // The value before the write is random, so only the fixed start of the message and its " to 1"
    // ending are compared.
    const std::string named = "write outside the 5x3 picture in the buffer given as ycp_temp: at x 5, y 0 (byte 0 of the pixel), y changed from ";
    EXPECT_EQ(damage.substr(0, named.size()), named);
    EXPECT_EQ(damage.substr(damage.size() - 5), " to 1") << damage;
}

}  // namespace
