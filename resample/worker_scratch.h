// Memory of the host's worker threads, kept from frame to frame so that a
// frame of unchanged sizes allocates nothing. Each thread index has a slot,
// made on its first use after the tables were built (or grew) and freed with
// the tables. The host runs each index of a call once and finishes a call
// before the next begins, so a slot is only touched by the thread that runs
// its index, or by the filtering thread between frames. A slot is made for
// index t of a given thread count: a host that changes its count has other
// threads behind the indices, and each makes its memory anew (so that it
// lies near the thread that uses it).
//
// The threads' memory together stays within a budget, whatever the thread
// count: a 32-bit host's address space (2-4 GB) holds every thread's, and
// hosts run up to band_share_slots threads. A pass whose memory per thread
// can shrink (a window of rows) asks for at most its thread's part of the
// budget; one that cannot fit into it runs in the two passes instead.
#pragma once

#include <cstddef>

#include "resample/work_schedule.h"

struct ScratchSlot {
    void* raw;          // the allocation
    std::size_t bytes;  // usable bytes from its 64-byte aligned start
    int threads;        // the thread count it was made for
};

struct WorkerScratch {
    ScratchSlot slots[band_share_slots];
};

// All threads' memory of one frame at most, beside the tables.
constexpr std::size_t worker_scratch_budget_bytes = std::size_t{48} << 20;

// Each of `threads` threads' part of the budget (the threads beyond the
// slots have none).
std::size_t worker_scratch_share(int threads);

// The memory of the frame's passes, one path at a time: every path that
// keeps worker memory keeps it here, so that a change of path never holds
// two paths' windows.
extern WorkerScratch frame_worker_scratch;

// Thread t of n's memory of at least `bytes` (64-byte aligned), or null
// without memory or beyond the slots.
char* worker_scratch(WorkerScratch& scratch, int thread, int threads, std::size_t bytes);
void free_worker_scratch(WorkerScratch& scratch);
// Frees the slots of thread indices from `threads` on, left by a host that
// ran more threads before. Only between calls of exec_multi_thread_func, or
// from a worker of a call with `threads` threads (no thread runs those indices).
void release_worker_scratch_beyond(WorkerScratch& scratch, int threads);
