// Memory of the host's worker threads, kept from frame to frame so that a
// frame of unchanged sizes allocates nothing. Each thread index has a slot,
// made on its first use after the tables were built (or grew) and freed with
// the tables. The host runs each index of a call once and finishes a call
// before the next begins, so a slot is only touched by the thread that runs
// its index, or by the filtering thread between frames. A slot is made for
// index t of a given thread count: a host that changes its count has other
// threads behind the indices, and each makes its memory anew (so that it
// lies near the thread that uses it).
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

// Thread t of n's memory of at least `bytes` (64-byte aligned), or null
// without memory or beyond the slots.
char* worker_scratch(WorkerScratch& scratch, int thread, int threads, std::size_t bytes);
void free_worker_scratch(WorkerScratch& scratch);
