#include "resample/column_shares.h"

#include <atomic>
#include <cstring>

#include "resample/work_schedule.h"

namespace {

// Source rows one horizontal call computes: enough to amortise a kernel's
// set-up (some prepare weights per call), few enough to stay in cache.
constexpr int block_rows = 16;
// A thread's window holds at most this much: a 32-bit host's address space
// is shared by every thread's window (see also worker_scratch_budget_bytes).
constexpr std::size_t window_limit_bytes = std::size_t{8} << 20;

// Rows of a thread's window: the most one output reads, plus room for two
// blocks, so that moving the rows still needed to the front is rare; fewer
// (down to room for one block) where the threads' memory budget asks for it.
// 0 when not even that fits: the two passes then run.
int window_rows(const ColumnShareKernels& k, std::ptrdiff_t stride, int threads) {
    const std::size_t share = worker_scratch_share(threads);
    const std::size_t most_bytes = share < window_limit_bytes ? share : window_limit_bytes;
    const double fitting = static_cast<double>(most_bytes) / static_cast<double>(stride);
    const int least = k.most_rows + block_rows;
    const int wanted = k.most_rows + 2 * block_rows;
    if (fitting < least) return 0;
    return fitting < wanted ? static_cast<int>(fitting) : wanted;
}

struct ColumnShareJob {
    const ColumnShareKernels* kernels;
    FILTER_PROC_INFO* fpip;
    std::atomic<bool> failed;
    std::atomic<int> threads;  // the host's thread count, as its workers see it
};

// Thread t's column share of both passes. The window holds source rows
// [window_first, window_end) of the horizontal result at the host's stride,
// of which only the share's pixels are computed and read.
void column_share_rows(const ColumnShareKernels& k, const ThreadShare& share, const char* src, char* dst,
                       std::ptrdiff_t stride, char* window, int capacity) {
    const int value_begin = k.unit_values * share.start;
    const int value_end_unclamped = k.unit_values * (share.start + share.count);
    const int value_end = value_end_unclamped < k.target_values ? value_end_unclamped : k.target_values;
    // The pixels whose values the share's units read.
    const int p0 = value_begin / 3;
    const int p1 = (value_end + 2) / 3;
    const std::size_t slice_offset = 6 * static_cast<std::size_t>(p0);
    const std::size_t slice_bytes = 6 * static_cast<std::size_t>(p1 - p0);
    std::ptrdiff_t read_begin = 0;
    std::ptrdiff_t read_end = 0;
    k.h_source_bytes(k.context, p0, p1, &read_begin, &read_end);

    int window_first = 0;
    int window_end = 0;
    for (int o = 0; o < k.target_rows;) {
        const int lo = k.first_row(k.context, o);
        const int hi = k.last_row(k.context, o);
        while (window_end <= hi) {
            if (window_end < lo) {
                // Rows no output reads (first rows never move back).
                window_first = window_end = lo;
            } else if (window_end - window_first + block_rows > capacity && lo > window_first) {
                // Keep the rows from lo on (fewer than most_rows): to the front.
                for (int r = lo; r < window_end; ++r)
                    std::memcpy(window + (r - lo) * stride + slice_offset,
                                window + (r - window_first) * stride + slice_offset, slice_bytes);
                window_first = lo;
            }
            int count = k.source_rows - window_end;
            if (count > block_rows) count = block_rows;
            if (count > capacity - (window_end - window_first)) count = capacity - (window_end - window_first);
            // The share reads a short piece of each source row, too short for
            // the processor to fetch ahead on its own: the next block's
            // pieces are asked for before this block's outputs are computed.
            const int ahead = window_end + count;
            const int ahead_end = ahead + block_rows < k.source_rows ? ahead + block_rows : k.source_rows;
            for (int r = ahead; r < ahead_end; ++r)
                for (std::ptrdiff_t b = read_begin; b < read_end; b += 64) __builtin_prefetch(src + r * stride + b);
            k.h_rows(k.context, src + window_end * stride, window + (window_end - window_first) * stride, stride,
                     count, p0, p1);
            window_end += count;
        }
        // Every following output row whose source rows are all in the window.
        int batch_end = o + 1;
        while (batch_end < k.target_rows && batch_end - o < column_share_batch_rows &&
               k.last_row(k.context, batch_end) < window_end)
            ++batch_end;
        k.v_rows(k.context, window + (lo - window_first) * stride, window_end - 1, stride, dst, o, batch_end,
                 share.start, share.count);
        o = batch_end;
    }
}

void HOST_CDECL column_share_worker(int thread, int threads, void*, void* param) {
    ColumnShareJob& job = *static_cast<ColumnShareJob*>(param);
    const ColumnShareKernels& k = *job.kernels;
    job.threads.store(threads, std::memory_order_relaxed);
    FILTER_PROC_INFO* fpip = job.fpip;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(fpip->max_w) * 6;
    // Every thread sees the same count, so all of them give up alike.
    const int capacity = window_rows(k, stride, threads);
    if (capacity == 0) {
        job.failed.store(true, std::memory_order_relaxed);
        return;
    }
    // Every thread's memory is made on its first call, whether it has a
    // share or not, so that later frames of these sizes allocate nothing.
    char* window = worker_scratch(frame_worker_scratch, thread, threads, static_cast<std::size_t>(capacity) * stride);
    // Threads beyond the slots of memory take no share; the others divide
    // the row as if they were all.
    const int sharers = threads < band_share_slots ? threads : band_share_slots;
    const ThreadShare share = thread < sharers ? thread_share(k.units, thread, sharers) : ThreadShare{0, 0};
    if (share.count == 0) return;
    if (window == nullptr) {
        job.failed.store(true, std::memory_order_relaxed);
        return;
    }
    column_share_rows(k, share, reinterpret_cast<const char*>(fpip->ycp_edit), reinterpret_cast<char*>(fpip->ycp_temp),
                      stride, window, capacity);
}

}  // namespace

bool run_column_share_frame(const ColumnShareKernels& kernels, FILTER* fp, FILTER_PROC_INFO* fpip) {
    const auto exec = fp->exfunc != nullptr ? fp->exfunc->exec_multi_thread_func : nullptr;
    if (exec == nullptr) return false;
    // Too large for one thread's window at any thread count (reductions by a large factor).
    if (window_rows(kernels, static_cast<std::ptrdiff_t>(fpip->max_w) * 6, 1) == 0) return false;
    ColumnShareJob job;
    job.kernels = &kernels;
    job.fpip = fpip;
    job.failed.store(false, std::memory_order_relaxed);
    job.threads.store(0, std::memory_order_relaxed);
    exec(column_share_worker, fp, &job);
    // Windows of thread indices this host no longer runs.
    release_worker_scratch_beyond(frame_worker_scratch, job.threads.load(std::memory_order_relaxed));
    return !job.failed.load(std::memory_order_relaxed);
}

void free_column_share_scratch() { free_worker_scratch(frame_worker_scratch); }
