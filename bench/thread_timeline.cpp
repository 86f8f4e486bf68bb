// Where a path's time goes at several threads: each frame's calls of
// exec_multi_thread_func timed per worker (when it started and ended after
// the call began), on the host's worker pool. Prints the median frame time,
// each thread's busy time (median thread and slowest thread, per frame, then
// the median over frames), how long workers take to start, and the median
// start and end of every thread in every call; a slow thread that no other
// can relieve shows as a "slowest" far above the median.
//
//   thread_timeline --path sse2-int --input-size 1920x1080 --size 1280x720 --threads 8 --source fresh
#include <cxxopts.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/frame_tool_support.h"
#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "tools/filterhost/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound for --threads and the second dimension of Timeline::spans; main rejects any larger
// count before the pool is made, so timed_worker's index t stays inside the array.
constexpr int max_threads = 256;
// Calls of exec_multi_thread_func recorded per frame; timed_exec answers a fifth call in the same
// frame with 0 and runs nothing.
constexpr int max_calls = 4;

// Microseconds from the start of the call (call_start), not from the worker's own entry, so
// start_us also measures how late the pool handed this thread its work.
struct Span {
    double start_us;
    double end_us;
};

// The frame being timed: the pool, the worker the path handed over, and each
// thread's span in each call of the frame.
struct Timeline {
    // Points at main's local pool, which outlives every frame.
    ThreadPool* pool;
    // The path's own worker, replaced on every call; timed_worker forwards to it.
    MULTI_THREAD_FUNC inner;
    // Set just before the pool runs, so every span of the call shares this origin.
    Clock::time_point call_start;
    // Index of the call in progress; main resets it to 0 before each frame and afterwards reads it
    // as the frame's call count.
    int call;
    // Indexed [call][thread]; each frame overwrites the entries of its calls, and only the first
    // `threads` entries of a call are read.
    Span spans[max_calls][max_threads];
};

// At namespace scope because the host callbacks receive only the path's own two parameters, which
// leave no room for a context pointer; one frame is timed at a time.
Timeline timeline;

double since_call(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(t - timeline.call_start).count();
}

// Each thread writes only its own slot t of the current call, so no two workers write the same
// Span; the end is taken after inner returns.
void HOST_CDECL timed_worker(int t, int n, void* fp, void* fpip) {
    const Clock::time_point start = Clock::now();
    timeline.inner(t, n, fp, fpip);
    timeline.spans[timeline.call][t] = Span{since_call(start), since_call(Clock::now())};
}

// Stands in for the host's exec_multi_thread_func. The call index is advanced only after run
// returns, so every worker of the call writes into the same row of spans.
BOOL HOST_CDECL timed_exec(MULTI_THREAD_FUNC func, void* fp, void* fpip) {
    if (timeline.call >= max_calls) return 0;
    timeline.inner = func;
    timeline.call_start = Clock::now();
    timeline.pool->run(timed_worker, fp, fpip);
    ++timeline.call;
    return 1;
}

// Every error exits with status 2, distinct from the 0 and 1 that main returns otherwise.
int fail(const std::string& message) {
    std::fprintf(stderr, "thread_timeline: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    cxxopts::Options options("thread_timeline", "Per-thread timing of a processing path's frames.");
    options.add_options()("path", "processing path: plain, sse2-int, sse-float, sse2-float, mmx-int, avx2-int",
                          cxxopts::value<std::string>()->default_value("avx2-int"))(
        "input-size", "source size, WxH", cxxopts::value<std::string>()->default_value("1920x1080"))(
        "size", "target size, WxH", cxxopts::value<std::string>()->default_value("1280x720"))(
        "threads", "worker threads", cxxopts::value<int>()->default_value("8"))(
        "frames", "frames to time", cxxopts::value<int>()->default_value("200"))(
        "source",
        "fresh: the calling thread writes the source before each frame, as a host does; in-place: the source "
        "stays in the buffer from frame to frame; fresh-read: fresh, and the calling thread reads both buffers "
        "after each frame, as filterhost does",
        cxxopts::value<std::string>()->default_value("fresh"))("help", "this text");
    cxxopts::ParseResult args;
    try {
        args = options.parse(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (args.count("help")) {
        std::printf("%s\n", options.help().c_str());
        return 0;
    }
    FrameOptions frame;
    std::string error;
    if (!read_frame_options(args, frame, error)) return fail(error);
    const int path = frame.path, sw = frame.sw, sh = frame.sh, tw = frame.tw, th = frame.th;
    const int threads = args["threads"].as<int>();
    const int frames = args["frames"].as<int>();
    const std::string source_mode = args["source"].as<std::string>();
    if (threads < 1 || threads > max_threads) return fail("--threads must be 1 to " + std::to_string(max_threads));
    if (frames < 1) return fail("--frames must be at least 1");
    if (source_mode != "fresh" && source_mode != "in-place" && source_mode != "fresh-read")
        return fail("--source must be fresh, in-place or fresh-read");

    ThreadPool pool(threads);
    timeline.pool = &pool;
    // The target size reaches the path through the filter's two track values; after each frame
    // main checks that info.w and info.h came back as tw and th.
    int track[2] = {tw, th};
    EXFUNC exfunc{};
    // Every other EXFUNC entry stays null from the value initialisation, so only multi-thread
    // calls reach this tool.
    exfunc.exec_multi_thread_func = timed_exec;
    FILTER filter{};
    filter.track = track;
    filter.exfunc = &exfunc;
    // The source and both buffers get the larger size in each direction, and max_w is passed as
    // the row stride: 1920x1080 to 1280x720 gives 1920 x 1080 = 2073600 pixels each.
    const int max_w = std::max(sw, tw);
    const int max_h = std::max(sh, th);
    std::vector<PIXEL_YC> source(static_cast<std::size_t>(max_w) * max_h), a(source.size()), b(source.size());
    fill_test_source(source);
    // Lets in-place mode start from the test source on its first frame.
    std::memcpy(a.data(), source.data(), source.size() * sizeof(PIXEL_YC));

    const FuncProc proc = path_procedure(path);
    std::vector<double> frame_ms, busy_median, busy_slowest, start_latency;
    std::vector<std::vector<Span>> kept;  // per call of the second half's frames
    int calls = 0;
    // Kept outside the loop and tested in main's return, so the fresh-read sums have an observable
    // use.
    std::uint64_t read_sum = 0;
    for (int f = 0; f < frames; ++f) {
        // In-place skips the copy, so every frame after the first reads whatever the previous
        // frame left in a.
        if (source_mode != "in-place") std::memcpy(a.data(), source.data(), source.size() * sizeof(PIXEL_YC));
        FILTER_PROC_INFO info{};
        info.ycp_edit = a.data();
        info.ycp_temp = b.data();
        info.w = sw;
        info.h = sh;
        info.max_w = max_w;
        info.max_h = max_h;
        // Before t0, so whatever waking the workers costs stays outside the measured frame time.
        pool.wake_workers();
        // Resetting here makes row 0 of spans the frame's first call.
        timeline.call = 0;
        const Clock::time_point t0 = Clock::now();
        proc(&filter, &info);
        frame_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (info.w != tw || info.h != th) return fail("the frame was not scaled");
        if (source_mode == "fresh-read")
            for (std::size_t i = 0; i < a.size(); ++i) read_sum += static_cast<std::uint16_t>(a[i].y + b[i].y);
        calls = timeline.call;
        // Nothing per thread is recorded when the path made no multi-thread call or the pool has
        // one thread.
        if (calls == 0 || threads == 1) continue;
        std::vector<double> busy(static_cast<std::size_t>(threads), 0.0);
        for (int c = 0; c < calls; ++c)
            for (int t = 0; t < threads; ++t) {
                const Span s = timeline.spans[c][t];
                busy[t] += s.end_us - s.start_us;
                // Thread 0's starts are left out, so the start latency counts only the other
                // workers' delays.
                if (t > 0) start_latency.push_back(s.start_us);
            }
        // After sorting, busy[size / 2] is the median thread (at 8 threads busy[4], the fifth
        // shortest) and back() the slowest.
        std::sort(busy.begin(), busy.end());
        busy_median.push_back(busy[busy.size() / 2]);
        busy_slowest.push_back(busy.back());
        // Only frames from frames / 2 on are kept, e.g. 100 to 199 of 200, one entry per call in
        // call order, so entry k belongs to call k % calls when every frame makes the same number
        // of calls.
        if (f >= frames / 2)
            for (int c = 0; c < calls; ++c) kept.emplace_back(timeline.spans[c], timeline.spans[c] + threads);
    }

    std::printf("%s %dx%d -> %dx%d, %d threads, source %s: frame median %.3f ms, fastest %.3f ms; %d call(s) per "
                "frame\n",
                path_descriptions[path].name, sw, sh, tw, th, threads, source_mode.c_str(), median(frame_ms),
                *std::min_element(frame_ms.begin(), frame_ms.end()), calls);
    // Skips the per-thread report in the same cases in which the loop skipped recording.
    if (threads > 1 && calls > 0) {
        std::printf("busy per frame: median thread %.0f us, slowest thread %.0f us; workers start %.1f us after the "
                    "call\n",
                    median(busy_median), median(busy_slowest), median(start_latency));
        for (int c = 0; c < calls; ++c) {
            std::printf("call %d, start-end per thread (us):", c);
            for (int t = 0; t < threads; ++t) {
                std::vector<double> starts, ends;
                // Steps through kept by calls to take call c from each kept frame.
                for (std::size_t k = static_cast<std::size_t>(c); k < kept.size(); k += static_cast<std::size_t>(calls)) {
                    starts.push_back(kept[k][t].start_us);
                    ends.push_back(kept[k][t].end_us);
                }
                std::printf(" %.0f-%.0f", median(starts), median(ends));
            }
            std::printf("\n");
        }
    }
    // The exit status is 1 only when the sum happens to be exactly 1.
    return read_sum == 1 ? 1 : 0;  // keeps the reads
}
