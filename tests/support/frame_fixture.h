// Test fixtures for per-frame procedures: a guarded pair of host frame
// buffers, a fake host with a worker pool behind exec_multi_thread_func, and
// one call that runs a procedure on them.
//
//   GuardedFrames frames(max_w, max_h);
//   frames.fill_random(src_w, src_h, seed, -32768, 32767);
//   run_frame(func_proc_plain, frames, dst_w, dst_h, threads);
//   EXPECT_EQ(frames.guard_damage(), "");
//   std::vector<std::int16_t> out = frames.picture();   // dst_w x dst_h x 3
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/filter.h"
#include "tools/filterhost/guarded_buffers.h"

// Packed picture: rows of w pixels, three values (y, cb, cr) per pixel.
struct Picture {
    int w = 0;
    int h = 0;
    std::vector<std::int16_t> values;  // w * h * 3
    std::int16_t at(int x, int y, int c) const { return values[(static_cast<std::size_t>(y) * w + x) * 3 + c]; }
    bool operator==(const Picture& o) const { return w == o.w && h == o.h && values == o.values; }
};

// Names the first value where two pictures differ ("" when equal).
std::string first_difference(const Picture& expected, const Picture& actual);

// The host's two frame buffers (ycp_edit, ycp_temp) of max_w x max_h pixels,
// rows max_w apart, each between guard zones (filterhost's GuardedBuffers).
// Everything but the source picture starts as a position-dependent guard
// pattern; after a frame, every value that no pass was entitled to write must
// be unchanged. The buffers start 2 bytes past a 16-byte boundary so that no
// kernel can count on alignment; under AddressSanitizer the guard zones are
// also poisoned.
class GuardedFrames {
public:
    GuardedFrames(int max_w, int max_h);
    GuardedFrames(const GuardedFrames&) = delete;
    GuardedFrames& operator=(const GuardedFrames&) = delete;

    // Sets the source picture (w x h in ycp_edit) and resets everything else.
    void fill_random(int w, int h, std::uint32_t seed, int lo, int hi);
    void fill(int w, int h, const std::function<int(int x, int y, int c)>& value);
    void fill(const Picture& source);

    int max_w() const { return max_w_; }
    int max_h() const { return max_h_; }
    // The record handed to the procedure: buffers, sizes, frame number.
    FILTER_PROC_INFO& info() { return info_; }
    const Picture& source() const { return source_; }
    // ycp_edit as it stands, info().w x info().h.
    Picture picture() const;
    // True when ycp_edit is the buffer that held the source (no net swap).
    bool output_in_source_buffer() const { return info_.ycp_edit == buffer(0); }

    // "" when every value outside the passes' destinations is unchanged;
    // otherwise names the first damaged position. The passes' destinations
    // follow from the sizes before and after: the horizontal pass (when the
    // width changed) writes target_w x source_h of the first destination, the
    // vertical pass target_w x target_h of the next; a path that does both
    // at once (one swap) writes target_w x target_h of the scratch buffer.
    std::string guard_damage() const;
    bool guard_intact() const { return guard_damage().empty(); }
    // The same against regions of ycp_edit's and ycp_temp's first buffers
    // (buffer 0, buffer 1) given by the caller.
    std::string guard_damage_beyond(FrameRegion buffer0, FrameRegion buffer1) const;

private:
    PIXEL_YC* buffer(int which) const { return buffers_.buffer(which); }
    void reset_guards();

    int max_w_;
    int max_h_;
    GuardedBuffers buffers_;
    Picture source_;
    FILTER_PROC_INFO info_{};
};

// The host's worker pool (tools/filterhost/thread_pool.h).
class ThreadPool;

// Pass as `threads` to use no multi-thread function: no_exec_func leaves the
// EXFUNC member null, no_exfunc leaves fp->exfunc itself null.
constexpr int no_exec_func = 0;
constexpr int no_exfunc = -1;

// A host's FILTER with track[0], track[1] as the target size and an EXFUNC
// whose exec_multi_thread_func runs workers on a pool of `threads`.
class FakeHost {
public:
    explicit FakeHost(int threads);
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;
    FILTER& filter() { return record_.filter; }
    void set_target(int w, int h) {
        track_[0] = w;
        track_[1] = h;
    }
    // Runs the procedure on the frames through this host; returns its result.
    // (Calling the procedure directly with filter() works as well.)
    BOOL run(FuncProc proc, GuardedFrames& frames);
    // Number of exec_multi_thread_func calls so far.
    int exec_calls() const { return exec_calls_; }
    // Wakes the pool's sleeping workers before a frame that is timed.
    void wake_workers();

private:
    static BOOL HOST_CDECL exec_multi_thread_func(MULTI_THREAD_FUNC func, void* param1, void* param2);
    // The FILTER first, so that exec_multi_thread_func finds its host from
    // the fp that every caller passes as param1.
    struct Record {
        FILTER filter;
        FakeHost* host;
    };
    Record record_{};
    EXFUNC exfunc_{};
    int track_[2] = {0, 0};
    std::unique_ptr<ThreadPool> pool_;
    int exec_calls_ = 0;
};

// One frame through a fresh host with the given thread count.
BOOL run_frame(FuncProc proc, GuardedFrames& frames, int dst_w, int dst_h, int threads);
