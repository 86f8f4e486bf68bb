// Per-frame time of every processing path, at one thread and at all
// threads, beside zimg's Lanczos (a = 3) resizer on three 16-bit planes with
// its portable C code, its SSE2 code and its best code for this processor,
// and that best code at all threads (each thread scaling one horizontal
// strip of the picture, through the same worker pool as the paths). The
// paths get a source that the calling thread has just written, as a host
// that decodes each frame hands it over; zimg's strips at all threads are
// timed both ways, with that source and with one left in place, and so are
// the paths at all threads. Ends with a table of ratios.
#include <benchmark/benchmark.h>
#include <zimg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resize_filter/cpu_features.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/frame_fixture.h"
#include "tools/filterhost/thread_pool.h"

namespace {

struct SizeCase {
    int sw, sh, tw, th;
    std::string name() const {
        return std::to_string(sw) + "x" + std::to_string(sh) + "->" + std::to_string(tw) + "x" + std::to_string(th);
    }
};

const SizeCase size_cases[] = {
    {1920, 1080, 1280, 720},
    {1280, 720, 1920, 1080},
    {720, 480, 640, 480},
    {640, 480, 1920, 1080},
    {3840, 2160, 1920, 1080},
    {1920, 1080, 3840, 2160},
};
const SizeCase uhd_cases[] = {size_cases[4], size_cases[5]};
// Thread counts whose memory the plug-in's own allocations are shown for: a
// 32-bit editor has 2-4 GB for everything, and processors have up to 32 threads.
const int memory_thread_counts[] = {1, 8, 32, 64};

// Video-level content: luma 0..4096, chroma -2048..2048.
std::vector<PIXEL_YC> test_frame(int w, int h, int max_w) {
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(max_w) * h);
    std::mt19937 rng(12345);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A smooth gradient with a little noise, like a real picture.
            const int base = (x * 7 + y * 3) % 4096;
            const int noise = static_cast<int>(rng() % 64) - 32;
            PIXEL_YC& p = frame[static_cast<std::size_t>(y) * max_w + x];
            p.y = static_cast<std::int16_t>(std::min(4096, std::max(0, base + noise)));
            p.cb = static_cast<std::int16_t>((x * 5) % 4096 - 2048);
            p.cr = static_cast<std::int16_t>((y * 9) % 4096 - 2048);
        }
    return frame;
}

// A procedure that leaves the width alone is one still to be written.
bool is_stub(FuncProc proc) {
    FakeHost host(no_exec_func);
    host.set_target(16, 16);
    std::vector<PIXEL_YC> a(16 * 16), b(16 * 16);
    FILTER_PROC_INFO info{};
    info.ycp_edit = a.data();
    info.ycp_temp = b.data();
    info.w = info.h = 8;
    info.max_w = info.max_h = 16;
    proc(&host.filter(), &info);
    return info.w == 8;
}

// Times proc on frames of case c; next_frame(info) hands it each frame's
// ycp_edit and ycp_temp, untimed.
template <class NextFrame>
void time_frames(benchmark::State& state, FuncProc proc, SizeCase c, int threads, NextFrame next_frame) {
    FakeHost host(threads);
    host.set_target(c.tw, c.th);
    FILTER_PROC_INFO info{};
    for (auto _ : state) {
        state.PauseTiming();
        next_frame(info);
        info.w = c.sw;
        info.h = c.sh;
        info.max_w = std::max(c.sw, c.tw);
        info.max_h = std::max(c.sh, c.th);
        // The workers that fell asleep meanwhile are woken untimed, as
        // filterhost does: the time is the path's, not the pool's.
        host.wake_workers();
        state.ResumeTiming();
        proc(&host.filter(), &info);
        benchmark::ClobberMemory();
    }
    if (info.w != c.tw || info.h != c.th) state.SkipWithError("frame not scaled");
}

// fresh: the calling thread writes the source anew before each frame
// (untimed), as a host that decodes each frame hands it over; otherwise the
// source stays in place from frame to frame, as zimg's strips (below) have
// theirs: each thread finds its part of the source in its own caches. Every
// path leaves the source alone when both sizes change and threads run.
void bench_path(benchmark::State& state, FuncProc proc, SizeCase c, int threads, bool fresh) {
    const int max_w = std::max(c.sw, c.tw);
    const int max_h = std::max(c.sh, c.th);
    const std::vector<PIXEL_YC> source = test_frame(c.sw, c.sh, max_w);
    std::vector<PIXEL_YC> a(static_cast<std::size_t>(max_w) * max_h), b(a.size());
    std::memcpy(a.data(), source.data(), source.size() * sizeof(PIXEL_YC));
    time_frames(state, proc, c, threads, [&](FILTER_PROC_INFO& info) {
        if (fresh) std::memcpy(a.data(), source.data(), source.size() * sizeof(PIXEL_YC));
        info.ycp_edit = a.data();
        info.ycp_temp = b.data();
    });
}

// ---- Frames that come cold from memory.
//
// An editor decodes each frame fresh, so the path meets a source that is not
// in any cache. These benchmarks take frame k of a ring of buffer pairs that
// together hold far more than the last-level cache, one pair after the
// other. The content does not matter to the time (the arithmetic takes the
// same path for every value), so a pair keeps what the last frame left in it.

// Bytes the ring holds at least: twice the last-level cache, within 256 MB
// (a virtual machine may report no cache) and 512 MB (or one that holds the
// whole host's: a frame's data never spreads over more than its own).
std::size_t cold_ring_bytes() {
    const long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    const std::size_t least = std::size_t{256} << 20, most = std::size_t{512} << 20;
    const std::size_t twice = llc > 0 ? 2 * static_cast<std::size_t>(llc) : 0;
    return twice < least ? least : twice > most ? most : twice;
}

// Pairs of frames of 1920 x 1080 pixels at most (source and scratch, as the
// host's ycp_edit and ycp_temp), every page written once before timing;
// made once and shared by every cold benchmark.
struct ColdRing {
    static constexpr std::size_t frame_pixels = std::size_t{1920} * 1080;
    std::vector<std::vector<PIXEL_YC>> edit, temp;
    ColdRing() {
        const std::vector<PIXEL_YC> source = test_frame(1920, 1080, 1920);
        const std::size_t pairs = std::max<std::size_t>(2, cold_ring_bytes() / (2 * frame_pixels * sizeof(PIXEL_YC)) + 1);
        edit.reserve(pairs);
        temp.reserve(pairs);
        for (std::size_t k = 0; k < pairs; ++k) {
            edit.push_back(source);
            temp.emplace_back(frame_pixels);
        }
    }
    std::size_t size() const { return edit.size(); }
};

ColdRing& cold_ring() {
    static ColdRing ring;
    return ring;
}

void bench_path_cold(benchmark::State& state, FuncProc proc, SizeCase c, int threads) {
    // Any content will do (see above), so the frames keep the layout of the ring's source.
    ColdRing& ring = cold_ring();
    std::size_t k = 0;
    time_frames(state, proc, c, threads, [&](FILTER_PROC_INFO& info) {
        info.ycp_edit = ring.edit[k].data();
        info.ycp_temp = ring.temp[k].data();
        k = (k + 1) % ring.size();
    });
}

// The floor for a cold frame: each thread reads its share of the source
// rows' bytes and writes its share of the target rows' bytes, nothing else,
// on the same ring of buffers.
struct FloorJob {
    const char* src;
    char* dst;
    std::size_t stride, src_row_bytes, dst_row_bytes;
    int src_rows, dst_rows;
    std::uint64_t sums[256];
};

void HOST_CDECL floor_worker(int thread, int threads, void* param, void*) {
    FloorJob& job = *static_cast<FloorJob*>(param);
    std::uint64_t sum = 0;
    const ThreadShare in = thread_share(job.src_rows, thread, threads);
    for (int r = in.start; r < in.start + in.count; ++r) {
        const char* row = job.src + r * job.stride;
        for (std::size_t i = 0; i + 8 <= job.src_row_bytes; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + i, 8);
            sum += v;
        }
    }
    const ThreadShare out = thread_share(job.dst_rows, thread, threads);
    for (int r = out.start; r < out.start + out.count; ++r)
        std::memset(job.dst + r * job.stride, static_cast<int>(sum & 0x7f), job.dst_row_bytes);
    job.sums[thread % 256] = sum;
}

void bench_memory_floor(benchmark::State& state, SizeCase c, int threads) {
    const int max_w = std::max(c.sw, c.tw);
    ColdRing& ring = cold_ring();
    ThreadPool pool(threads);
    FloorJob job{};
    job.stride = static_cast<std::size_t>(max_w) * sizeof(PIXEL_YC);
    job.src_row_bytes = static_cast<std::size_t>(c.sw) * sizeof(PIXEL_YC);
    job.dst_row_bytes = static_cast<std::size_t>(c.tw) * sizeof(PIXEL_YC);
    job.src_rows = c.sh;
    job.dst_rows = c.th;
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        job.src = reinterpret_cast<const char*>(ring.edit[k].data());
        job.dst = reinterpret_cast<char*>(ring.temp[k].data());
        k = (k + 1) % ring.size();
        pool.wake_workers();
        state.ResumeTiming();
        pool.run(floor_worker, &job, nullptr);
        benchmark::ClobberMemory();
    }
}

// zimg on three planes of uint16 (our values offset into its range).
zimg_image_format zimg_format(int w, int h) {
    zimg_image_format f;
    zimg_image_format_default(&f, ZIMG_API_VERSION);
    f.pixel_type = ZIMG_PIXEL_WORD;
    f.color_family = ZIMG_COLOR_RGB;
    f.matrix_coefficients = ZIMG_MATRIX_RGB;
    f.depth = 16;
    f.pixel_range = ZIMG_RANGE_FULL;
    f.width = static_cast<unsigned>(w);
    f.height = static_cast<unsigned>(h);
    return f;
}

// One graph per strip of output rows: strip k of n takes the output rows
// that thread_share gives thread k, reading the source region above them.
struct ZimgStrip {
    zimg_filter_graph* graph = nullptr;
    void* tmp = nullptr;
    int first_row = 0;
};

struct ZimgFrame {
    std::vector<ZimgStrip> strips;
    std::vector<void*> planes;  // source, destination, per component
    std::size_t src_stride = 0, dst_stride = 0;
    ~ZimgFrame() {
        for (ZimgStrip& strip : strips) {
            zimg_filter_graph_free(strip.graph);
            std::free(strip.tmp);
        }
        for (void* p : planes) std::free(p);
    }
    void process(int strip) const {
        zimg_image_buffer_const src{};
        zimg_image_buffer dst{};
        src.version = ZIMG_API_VERSION;
        dst.version = ZIMG_API_VERSION;
        for (int p = 0; p < 3; ++p) {
            src.plane[p] = {planes[2 * p], static_cast<std::ptrdiff_t>(src_stride), ZIMG_BUFFER_MAX};
            dst.plane[p] = {static_cast<char*>(planes[2 * p + 1]) + dst_stride * strips[strip].first_row,
                            static_cast<std::ptrdiff_t>(dst_stride), ZIMG_BUFFER_MAX};
        }
        zimg_filter_graph_process(strips[strip].graph, &src, &dst, strips[strip].tmp, nullptr, nullptr, nullptr,
                                  nullptr);
    }
};

std::size_t aligned_stride(int w) { return (static_cast<std::size_t>(w) * 2 + 63) / 64 * 64; }

void HOST_CDECL zimg_strip_worker(int thread, int, void* frame, void*) {
    static_cast<const ZimgFrame*>(frame)->process(thread);
}

// fresh: before each frame the calling thread writes the source planes anew
// (untimed), as the paths' benchmarks and filterhost hand them their source;
// otherwise the source stays in place, in the caches of the threads that read it.
void bench_zimg(benchmark::State& state, zimg_cpu_type_e cpu, SizeCase c, int threads, bool fresh) {
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_LANCZOS;
    params.filter_param_a = 3;
    params.cpu_type = cpu;

    ZimgFrame z;
    const double scale = static_cast<double>(c.sh) / c.th;
    for (int k = 0; k < threads; ++k) {
        const ThreadShare share = thread_share(c.th, k, threads);
        zimg_image_format src_format = zimg_format(c.sw, c.sh);
        const zimg_image_format dst_format = zimg_format(c.tw, share.count);
        src_format.active_region.left = 0;
        src_format.active_region.width = c.sw;
        src_format.active_region.top = share.start * scale;
        src_format.active_region.height = share.count * scale;
        ZimgStrip strip;
        strip.first_row = share.start;
        strip.graph = zimg_filter_graph_build(&src_format, &dst_format, &params);
        if (strip.graph == nullptr) {
            state.SkipWithError("zimg graph not built");
            return;
        }
        std::size_t tmp_size = 0;
        zimg_filter_graph_get_tmp_size(strip.graph, &tmp_size);
        strip.tmp = std::aligned_alloc(64, (tmp_size + 63) / 64 * 64 + 64);
        z.strips.push_back(strip);
    }
    z.src_stride = aligned_stride(c.sw);
    z.dst_stride = aligned_stride(c.tw);
    std::mt19937 rng(1);
    const std::size_t plane_bytes = z.src_stride * c.sh;
    std::vector<std::vector<std::uint16_t>> originals;
    for (int p = 0; p < 3; ++p) {
        auto* s = static_cast<std::uint16_t*>(std::aligned_alloc(64, plane_bytes));
        void* d = std::aligned_alloc(64, z.dst_stride * c.th);
        for (std::size_t i = 0; i < plane_bytes / 2; ++i) s[i] = static_cast<std::uint16_t>(16384 + rng() % 4096);
        originals.emplace_back(s, s + plane_bytes / 2);
        z.planes.push_back(s);
        z.planes.push_back(d);
    }
    ThreadPool pool(threads);
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            for (int p = 0; p < 3; ++p) std::memcpy(z.planes[2 * p], originals[p].data(), plane_bytes);
            pool.wake_workers();
            state.ResumeTiming();
        }
        if (threads == 1)
            z.process(0);
        else
            pool.run(zimg_strip_worker, &z, nullptr);
        benchmark::ClobberMemory();
    }
}

// The most memory the path's own allocations (tables and the threads'
// scratch) hold at once over two frames of case c at `threads` threads.
std::size_t plugin_memory(FuncProc proc, SizeCase c, int threads) {
    const int max_w = std::max(c.sw, c.tw);
    const int max_h = std::max(c.sh, c.th);
    const std::vector<PIXEL_YC> source = test_frame(c.sw, c.sh, max_w);
    std::vector<PIXEL_YC> a(static_cast<std::size_t>(max_w) * max_h), b(a.size());
    AllocationMeter meter;
    FakeHost host(threads);
    host.set_target(c.tw, c.th);
    for (int frame = 0; frame < 2; ++frame) {
        std::memcpy(a.data(), source.data(), source.size() * sizeof(PIXEL_YC));
        FILTER_PROC_INFO info{};
        info.ycp_edit = a.data();
        info.ycp_temp = b.data();
        info.w = c.sw;
        info.h = c.sh;
        info.max_w = max_w;
        info.max_h = max_h;
        proc(&host.filter(), &info);
    }
    return meter.peak_bytes();
}

// --plugin-memory: one line per path, 4K case and thread count, for scripts/bench.py.
int print_plugin_memory(const std::vector<int>& paths) {
    for (const SizeCase& c : uhd_cases)
        for (const int p : paths)
            for (const int threads : memory_thread_counts)
                std::printf("plugin-memory %s %s %d %zu\n", path_descriptions[p].symbol, c.name().c_str(), threads,
                            plugin_memory(path_procedure(p), c, threads));
    return 0;
}

// Keeps each benchmark's time per frame for the ratio table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        // The fastest repetition: the machine may be busy with other work.
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                ms[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// Wall time per frame, the fastest of a few repetitions.
void timing(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

int main(int argc, char** argv) {
    const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const struct {
        const char* name;
        zimg_cpu_type_e cpu;
    } zimg_variants[] = {{"zimg_c", ZIMG_CPU_NONE}, {"zimg_sse2", ZIMG_CPU_X86_SSE2}, {"zimg_auto", ZIMG_CPU_AUTO}};

    std::vector<int> paths;
    for (int p = 0; p < simd_path_count; ++p) {
        if (!path_runnable(p)) {
            std::printf("skipping %s: not supported by this processor\n", path_descriptions[p].symbol);
        } else if (is_stub(path_procedure(p))) {
            std::printf("skipping %s: not written yet\n", path_descriptions[p].symbol);
        } else {
            paths.push_back(p);
        }
    }

    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--plugin-memory") == 0) return print_plugin_memory(paths);

    for (const SizeCase& c : size_cases) {
        for (const auto& z : zimg_variants)
            benchmark::RegisterBenchmark((std::string(z.name) + "/" + c.name()).c_str(), bench_zimg, z.cpu, c, 1, false)
                ->Apply(timing);
        if (all_threads > 1)
            benchmark::RegisterBenchmark(("zimg_auto_strips/" + c.name() + "/threads:" + std::to_string(all_threads)).c_str(),
                                         bench_zimg, ZIMG_CPU_AUTO, c, all_threads, false)
                ->Apply(timing);
        for (const int p : paths)
            for (const int threads : {1, all_threads})
                benchmark::RegisterBenchmark(
                    (std::string(path_descriptions[p].symbol) + "/" + c.name() + "/threads:" + std::to_string(threads)).c_str(),
                    bench_path, path_procedure(p), c, threads, true)
                    ->Apply(timing);
    }

    // 4K: zimg's best code in strips with a fresh source, as the paths get theirs.
    for (const SizeCase& c : uhd_cases)
        benchmark::RegisterBenchmark(
            ("zimg_auto_strips_fresh/" + c.name() + "/threads:" + std::to_string(all_threads)).c_str(), bench_zimg,
            ZIMG_CPU_AUTO, c, all_threads, true)
            ->Apply(timing);

    // The source written fresh by the calling thread or left in place, and
    // cold frames, for the two video size pairs at all threads.
    for (const SizeCase& c : {size_cases[0], size_cases[1]}) {
        const std::string suffix = "/" + c.name() + "/threads:" + std::to_string(all_threads);
        benchmark::RegisterBenchmark(("zimg_auto_strips_fresh" + suffix).c_str(), bench_zimg, ZIMG_CPU_AUTO, c,
                                     all_threads, true)
            ->Apply(timing);
        for (const int p : paths)
            benchmark::RegisterBenchmark(("in_place_" + std::string(path_descriptions[p].symbol) + suffix).c_str(),
                                         bench_path, path_procedure(p), c, all_threads, false)
                ->Apply(timing);
        benchmark::RegisterBenchmark(("cold_memory_floor" + suffix).c_str(), bench_memory_floor, c, all_threads)
            ->Apply(timing);
        for (const int p : paths)
            benchmark::RegisterBenchmark(("cold_" + std::string(path_descriptions[p].symbol) + suffix).c_str(),
                                         bench_path_cold, path_procedure(p), c, all_threads)
                ->Apply(timing);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nFastest time per frame in ms, and zimg's time divided by the path's (above 1: the path is"
                " faster). zimg C, SSE2 and best at one thread (best: its own choice for this processor);"
                " \"best, same threads\": its best code at the row's thread count, in strips. \"speed-up\":"
                " the path's one-thread time divided by this row's.\n");
    std::printf("%-30s %-8s %9s %9s %9s %9s %9s %11s\n", "path", "threads", "ms", "speed-up", "zimg C", "zimg SSE2",
                "zimg best", "best, same threads");
    const auto find = [&](const std::string& key) {
        const auto it = reporter.ms.find(key);
        return it == reporter.ms.end() ? 0.0 : it->second;
    };
    const auto ratio = [](double zimg, double t) {
        char text[16] = "-";
        if (zimg > 0 && t > 0) std::snprintf(text, sizeof text, "%.2f", zimg / t);
        return std::string(text);
    };
    for (const SizeCase& c : size_cases) {
        const double zc = find("zimg_c/" + c.name());
        const double zs = find("zimg_sse2/" + c.name());
        const double za = find("zimg_auto/" + c.name());
        const double zt = find("zimg_auto_strips/" + c.name() + "/threads:" + std::to_string(all_threads));
        std::printf("%s: zimg C %.2f ms, SSE2 %.2f ms, best %.2f ms, best at %d threads %.2f ms\n", c.name().c_str(),
                    zc, zs, za, all_threads, zt);
        for (const int p : paths) {
            const std::string name = std::string(path_descriptions[p].symbol) + "/" + c.name() + "/threads:";
            const double one = find(name + "1");
            for (const int threads : {1, all_threads}) {
                const double t = find(name + std::to_string(threads));
                if (t == 0) continue;
                std::printf("  %-28s %-8d %9.2f %9s %9s %9s %9s %11s\n", path_descriptions[p].symbol, threads, t,
                            ratio(one, t).c_str(), ratio(zc, t).c_str(), ratio(zs, t).c_str(), ratio(za, t).c_str(),
                            ratio(threads == 1 ? za : zt, t).c_str());
            }
        }
    }
    std::printf("\nAt %d threads, the source written by the calling thread before each frame (fresh) or left in"
                " place in the caches of the threads that read it: ms per frame.\n", all_threads);
    for (const SizeCase& c : {size_cases[0], size_cases[1]}) {
        const std::string suffix = "/" + c.name() + "/threads:" + std::to_string(all_threads);
        std::printf("%s: zimg best in strips: fresh %.2f, in place %.2f\n", c.name().c_str(),
                    find("zimg_auto_strips_fresh" + suffix), find("zimg_auto_strips" + suffix));
        for (const int p : paths)
            std::printf("  %-28s fresh %9.2f, in place %9.2f\n", path_descriptions[p].symbol,
                        find(std::string(path_descriptions[p].symbol) + "/" + c.name() + "/threads:" +
                             std::to_string(all_threads)),
                        find("in_place_" + std::string(path_descriptions[p].symbol) + suffix));
    }
    std::printf("\nCold frames (each frame from the next of a ring of buffers larger than the last-level cache),"
                " %d threads: ms per frame and the path's time over the memory floor (a plain read of the source"
                " bytes and write of the target bytes).\n", all_threads);
    for (const SizeCase& c : {size_cases[0], size_cases[1]}) {
        const std::string suffix = "/" + c.name() + "/threads:" + std::to_string(all_threads);
        const double floor = find("cold_memory_floor" + suffix);
        std::printf("%s: memory floor %.2f ms\n", c.name().c_str(), floor);
        for (const int p : paths) {
            const double t = find("cold_" + std::string(path_descriptions[p].symbol) + suffix);
            if (t > 0) std::printf("  %-28s %9.2f ms %9.2f x floor\n", path_descriptions[p].symbol, t, floor > 0 ? t / floor : 0.0);
        }
    }
    return 0;
}
