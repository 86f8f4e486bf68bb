// Every path's per-frame procedure leaves the x87 unit as it found it: the
// MMX state emptied (tag word all empty) on the filtering thread and on every
// worker thread, and the same control word. And a size change after frames of
// any path, the MMX path above all, rebuilds tables (on the x87 unit) that give
// the same frame as a fresh start.
//   fpu_state_test        exit 0 when all holds; one line per fault otherwise
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "host/filter.h"
#include "resample/paths.h"
#include "resize_filter/cpu_features.h"

BOOL HOST_CDECL func_init(FILTER* fp);
BOOL HOST_CDECL func_exit(FILTER* fp);

namespace {

struct X87State {
    std::uint16_t control;
    std::uint16_t tags;  // 0xFFFF: all registers empty, no MMX state
};

X87State x87_state() {
#if defined(__i386__) || defined(__x86_64__)
    std::uint32_t env[7];
    // FNSTENV masks the exceptions; FLDENV puts the environment back.
    __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "+m"(env));
    return X87State{static_cast<std::uint16_t>(env[0]), static_cast<std::uint16_t>(env[2])};
#else
    return X87State{0, 0xFFFF};
#endif
}

int faults = 0;
void fault(const char* what, const char* path, int threads) {
    std::printf("fpu_state_test: %s: path %s, %d threads\n", what, path, threads);
    ++faults;
}

// The host's exec_multi_thread_func: every worker on a thread of its own,
// which must end with its MMX state emptied.
int worker_threads = 0;
std::atomic<int> dirty_workers{0};
BOOL HOST_CDECL exec_multi_thread(MULTI_THREAD_FUNC func, void* param1, void* param2) {
    std::vector<std::thread> threads;
    for (int t = 0; t < worker_threads; ++t)
        threads.emplace_back([=] {
            func(t, worker_threads, param1, param2);
            if (x87_state().tags != 0xFFFF) ++dirty_workers;
        });
    for (std::thread& thread : threads) thread.join();
    return 1;
}

struct Size {
    int sw, sh, dw, dh;
};

constexpr int max_w = 96, max_h = 96;

std::vector<PIXEL_YC> source_picture(int w, int h) {
    std::mt19937 rng(static_cast<unsigned>(w * 1000 + h));
    std::uniform_int_distribution<int> value(-4096, 12287);
    std::vector<PIXEL_YC> picture(static_cast<std::size_t>(w) * h);
    for (PIXEL_YC& p : picture)
        p = PIXEL_YC{static_cast<std::int16_t>(value(rng)), static_cast<std::int16_t>(value(rng)),
                     static_cast<std::int16_t>(value(rng))};
    return picture;
}

// One frame through `proc`; returns the output picture, packed.
std::vector<PIXEL_YC> run_frame(FILTER* fp, int path, const char* name, const Size& s, int threads) {
    std::vector<PIXEL_YC> buffers[2] = {std::vector<PIXEL_YC>(max_w * max_h), std::vector<PIXEL_YC>(max_w * max_h)};
    const std::vector<PIXEL_YC> source = source_picture(s.sw, s.sh);
    for (int y = 0; y < s.sh; ++y)
        std::memcpy(&buffers[0][static_cast<std::size_t>(y) * max_w], &source[static_cast<std::size_t>(y) * s.sw],
                    sizeof(PIXEL_YC) * s.sw);
    FILTER_PROC_INFO fpip{};
    fpip.ycp_edit = buffers[0].data();
    fpip.ycp_temp = buffers[1].data();
    fpip.w = s.sw;
    fpip.h = s.sh;
    fpip.max_w = max_w;
    fpip.max_h = max_h;
    fp->track[0] = s.dw;
    fp->track[1] = s.dh;
    worker_threads = threads;
    dirty_workers = 0;
    fp->exfunc->exec_multi_thread_func = threads > 0 ? exec_multi_thread : nullptr;

    const X87State before = x87_state();
    path_procedure(path)(fp, &fpip);
    const X87State after = x87_state();
    if (after.tags != 0xFFFF) fault("x87 registers in use (EMMS missing?) after the frame", name, threads);
    if (after.control != before.control) fault("x87 control word changed by the frame", name, threads);
    if (dirty_workers != 0) fault("x87 registers in use (EMMS missing?) on a worker thread", name, threads);
    if (fpip.w != s.dw || fpip.h != s.dh) fault("frame not resized", name, threads);

    std::vector<PIXEL_YC> out(static_cast<std::size_t>(s.dw) * s.dh);
    for (int y = 0; y < s.dh; ++y)
        std::memcpy(&out[static_cast<std::size_t>(y) * s.dw], fpip.ycp_edit + static_cast<std::size_t>(y) * max_w,
                    sizeof(PIXEL_YC) * s.dw);
    return out;
}

bool same(const std::vector<PIXEL_YC>& a, const std::vector<PIXEL_YC>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(PIXEL_YC) * a.size()) == 0;
}

}  // namespace

int main() {
    // MMX first: its frames precede every other path's rebuild below.
    std::vector<int> order{SIMD_PATH_MMX_INT};
    for (int p = 0; p < simd_path_count; ++p)
        if (p != SIMD_PATH_MMX_INT) order.push_back(p);
    const char* names[simd_path_count];
    for (int p = 0; p < simd_path_count; ++p) names[p] = path_descriptions[p].name;
    const Size first{45, 33, 29, 51};  // narrower, taller
    const Size second{37, 41, 53, 19};  // wider, lower: every table rebuilt

    EXFUNC exfunc{};
    int track[2] = {0, 0};
    FILTER filter{};
    std::memcpy(&filter, GetFilterTable(), sizeof filter);
    filter.exfunc = &exfunc;
    filter.track = track;

    // References: the second size right after start, for every path.
    std::vector<PIXEL_YC> reference[simd_path_count];
    func_init(&filter);
    for (int path : order)
        if (path_runnable(path)) reference[path] = run_frame(&filter, path, names[path], second, 0);
    func_exit(&filter);

    for (int threads : {0, 3}) {
        for (int before : order) {
            if (!path_runnable(before)) continue;
            func_init(&filter);
            for (int frame = 0; frame < 3; ++frame) run_frame(&filter, before, names[before], first, threads);
            // The user switches path and size: every path must rebuild cleanly.
            for (int path : order) {
                if (!path_runnable(path)) continue;
                if (!same(run_frame(&filter, path, names[path], second, threads), reference[path])) {
                    std::printf("fpu_state_test: path %s after %s frames at another size differs from a fresh start "
                                "(%d threads)\n", names[path], names[before], threads);
                    ++faults;
                }
            }
            func_exit(&filter);
        }
    }
    std::printf("fpu_state_test: %s\n", faults == 0 ? "all paths leave the x87 unit clean" : "FAILED");
    return faults == 0 ? 0 : 1;
}
