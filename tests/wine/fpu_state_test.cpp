// Every path's per-frame procedure leaves the x87 unit as it found it: the
// MMX state emptied (tag word all empty) on the filtering thread and on every
// worker thread, and the same control word. And a size change after frames of
// any path, the MMX path above all, rebuilds tables (on the x87 unit) that give
// the same frame as a fresh start. And a filtering thread left at 24-bit
// precision, as a Direct3D 9 device created without FPU preservation leaves
// the host's thread, gives the same tables and frames as one at the usual
// 53 bits (the tables are computed on the x87 unit in 32-bit builds).
//   fpu_state_test        exit 0 when all holds; one line per fault otherwise
#include <algorithm>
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

// Precision control of the x87 control word (bits 8-9): 00 is 24 bits.
constexpr std::uint16_t precision_bits = 0x0300;

void set_x87_control(std::uint16_t control) {
#if defined(__i386__) || defined(__x86_64__)
    __asm__ __volatile__("fldcw %0" : : "m"(control));
#else
    (void)control;
#endif
}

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

// Capacity of the frame buffers: at least this, or the larger of the sizes.
constexpr int least_max_w = 96, least_max_h = 96;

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
    const int max_w = std::max({least_max_w, s.sw, s.dw});
    const int max_h = std::max({least_max_h, s.sh, s.dh});
    const std::size_t capacity = static_cast<std::size_t>(max_w) * max_h;
    std::vector<PIXEL_YC> buffers[2] = {std::vector<PIXEL_YC>(capacity), std::vector<PIXEL_YC>(capacity)};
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

void append_bytes(std::vector<unsigned char>& out, const void* data, std::size_t bytes) {
    if (data == nullptr || bytes == 0) return;
    const auto* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + bytes);
}

void append_table(std::vector<unsigned char>& out, const SimdTapTable& t) {
    const std::size_t outputs = t.output_count > 0 ? static_cast<std::size_t>(t.output_count) : 0;
    append_bytes(out, t.first_index, sizeof(std::int32_t) * outputs);
    append_bytes(out, t.sample_count, sizeof(std::int32_t) * outputs);
    append_bytes(out, t.folded, static_cast<std::size_t>(t.output_bytes) * outputs);
}

void append_table(std::vector<unsigned char>& out, const IntTapTable& t) {
    for (int o = 0; o < t.out_count; ++o) {
        append_bytes(out, t.weights[o], sizeof(std::int32_t) * static_cast<std::size_t>(t.taps));
        append_bytes(out, t.indices[o], sizeof(std::int32_t) * static_cast<std::size_t>(t.taps));
    }
}

// The path's two tables as they stand, every weight and index.
std::vector<unsigned char> table_contents(int path) {
    std::vector<unsigned char> out;
    switch (path) {
        case SIMD_PATH_PLAIN: append_table(out, plain_h_table); append_table(out, plain_v_table); break;
        case SIMD_PATH_SSE2_INT: append_table(out, sse2_int_h_table); append_table(out, sse2_int_v_table); break;
        case SIMD_PATH_SSE_FLOAT: append_table(out, sse_float_h_table); append_table(out, sse_float_v_table); break;
        case SIMD_PATH_SSE2_FLOAT: append_table(out, sse2_float_h_table); append_table(out, sse2_float_v_table); break;
        case SIMD_PATH_MMX_INT: append_table(out, mmx_int_h_table); append_table(out, mmx_int_v_table); break;
        case SIMD_PATH_AVX2_INT: append_table(out, avx2_int_h_table); append_table(out, avx2_int_v_table); break;
        default: break;
    }
    return out;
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
    // The filtering thread at 24-bit precision: the same tables and frames
    // as at the thread's usual precision. Sizes with thousands of weights
    // (a reduction across, an enlargement down), so that a weight computed
    // with fewer bits would round the other way somewhere.
    const Size large{1280, 480, 853, 720};
    const std::uint16_t usual = x87_state().control;
    const std::uint16_t single = static_cast<std::uint16_t>(usual & ~precision_bits);
    for (int path : order) {
        if (!path_runnable(path)) continue;
        func_init(&filter);
        const std::vector<PIXEL_YC> expected = run_frame(&filter, path, names[path], large, 0);
        const std::vector<unsigned char> expected_tables = table_contents(path);
        func_exit(&filter);

        func_init(&filter);
        set_x87_control(single);
        const std::vector<PIXEL_YC> frame = run_frame(&filter, path, names[path], large, 0);
        const std::vector<unsigned char> tables = table_contents(path);
        set_x87_control(usual);
        func_exit(&filter);
        if (tables != expected_tables) fault("tables built at 24-bit precision differ", names[path], 0);
        if (!same(frame, expected)) fault("frame at 24-bit precision differs", names[path], 0);
    }

    std::printf("fpu_state_test: %s\n", faults == 0 ? "all paths leave the x87 unit clean" : "FAILED");
    return faults == 0 ? 0 : 1;
}
