// The per-frame skeleton that every processing path runs.
#include "resample/resize_driver.h"

#include <atomic>
#include <utility>

#include "resample/tap_tables.h"

BuiltSizes built_sizes;

namespace {

// Set on the window thread when the path changes, taken up by the next frame
// on the filtering thread, so that BuiltSizes itself is only ever touched by
// the filtering thread.
std::atomic<bool> rebuild_requested{false};

// Odd while publish_target_size writes the pair; each change adds 2.
std::atomic<std::uint32_t> target_size_sequence{0};

// The path whose tables BuiltSizes describes. A path that is not the one that
// built always rebuilds, whatever the sizes say.
const ResizePath* built_path = nullptr;

// The row stride the tables were built for: the SIMD tables keep it in bytes,
// so a host that changes its buffers' stride must get new tables.
int built_stride = 0;

int clamp_target(int value, int limit) {
    if (value < 1) return 1;
    if (value > limit) return limit;
    return value;
}

void clear_built_sizes() {
    built_sizes = BuiltSizes{0, 0, 0, 0};
    built_path = nullptr;
    built_stride = 0;
}

}  // namespace

int target_width(const FILTER* fp, const FILTER_PROC_INFO* fpip) { return clamp_target(fp->track[0], fpip->max_w); }

int target_height(const FILTER* fp, const FILTER_PROC_INFO* fpip) { return clamp_target(fp->track[1], fpip->max_h); }

bool sizes_changed(const FILTER* fp, const FILTER_PROC_INFO* fpip) {
    return target_width(fp, fpip) != built_sizes.target_w || target_height(fp, fpip) != built_sizes.target_h ||
           fpip->w != built_sizes.source_w || fpip->h != built_sizes.source_h;
}

// A sequence lock: the values themselves stay in the host's array. The
// release stores of the values order the odd count before them, and the
// acquire loads keep the second reading of the count after them.
void publish_target_size(FILTER* fp, int width, int height) {
    const std::uint32_t sequence = target_size_sequence.load(std::memory_order_relaxed);
    target_size_sequence.store(sequence + 1, std::memory_order_relaxed);
    __atomic_store_n(&fp->track[0], width, __ATOMIC_RELEASE);
    __atomic_store_n(&fp->track[1], height, __ATOMIC_RELEASE);
    target_size_sequence.store(sequence + 2, std::memory_order_release);
}

void read_target_size(const FILTER* fp, int size[2]) {
    for (;;) {
        const std::uint32_t before = target_size_sequence.load(std::memory_order_acquire);
        size[0] = __atomic_load_n(&fp->track[0], __ATOMIC_ACQUIRE);
        size[1] = __atomic_load_n(&fp->track[1], __ATOMIC_ACQUIRE);
        if ((before & 1) == 0 && target_size_sequence.load(std::memory_order_relaxed) == before) return;
        // The window thread is between its two stores; it finishes them at once.
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
}

void invalidate_built_sizes() { rebuild_requested.store(true, std::memory_order_release); }

void empty_mmx_state() {
#if defined(__x86_64__)
    __asm__ __volatile__("emms" ::: "memory");
#elif defined(__i386__)
    // EMMS is an invalid instruction on a processor without MMX, where no
    // MMX state can exist either.
    static const bool has_mmx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("mmx") != 0;
    }();
    if (has_mmx) __asm__ __volatile__("emms" ::: "memory");
#endif
}

namespace {

void swap_frames(FILTER_PROC_INFO* fpip) { std::swap(fpip->ycp_edit, fpip->ycp_temp); }

}  // namespace

BOOL run_resize_frame(const ResizePath& path, FILTER* fp, FILTER_PROC_INFO* fpip) {
    if (rebuild_requested.exchange(false, std::memory_order_acq_rel)) clear_built_sizes();
    if (fpip->w < 1 || fpip->h < 1 || fpip->w > fpip->max_w || fpip->h > fpip->max_h) return 1;

    // The window thread may move the trackbars while the frame runs: the
    // tables, the passes and the size reported all take one reading of them.
    // The rebuilds read only the target size and exfunc from the record.
    int frame_track[2];
    read_target_size(fp, frame_track);
    FILTER frame_filter{};
    frame_filter.track = frame_track;
    frame_filter.exfunc = fp->exfunc;

    const int tw = target_width(&frame_filter, fpip);
    const int th = target_height(&frame_filter, fpip);
    if (built_path != &path || built_stride != fpip->max_w || sizes_changed(&frame_filter, fpip)) {
        empty_mmx_state();
        bool built;
        {
            // Tables come out the same whatever x87 precision the host's thread runs at.
            X87DoublePrecision precision;
            built = path.rebuild(&frame_filter, fpip);
        }
        if (!built) {
            // Out of memory: the frame passes through and the next frame tries again.
            clear_built_sizes();
            return 1;
        }
        built_sizes = BuiltSizes{tw, th, fpip->w, fpip->h};
        built_path = &path;
        built_stride = fpip->max_w;
    }

    const auto exec = fp->exfunc != nullptr ? fp->exfunc->exec_multi_thread_func : nullptr;

    if (fpip->w != tw && fpip->h != th && path.hv_frame != nullptr && path.hv_frame(fp, fpip)) {
        swap_frames(fpip);
        fpip->w = tw;
        fpip->h = th;
        return 1;
    }
    if (fpip->w != tw) {
        if (exec != nullptr)
            exec(path.h_worker, fp, fpip);
        else
            path.h_pass(fpip);
        swap_frames(fpip);
        fpip->w = tw;
    }
    if (fpip->h != th) {
        if (exec != nullptr)
            exec(path.v_worker, fp, fpip);
        else
            path.v_pass(fpip);
        swap_frames(fpip);
        fpip->h = th;
    }
    return 1;
}
