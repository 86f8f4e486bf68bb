/*
 * Hands each worker thread index a 64-byte aligned block from its own slot. A slot is reallocated
 * only when the thread count changes or a larger size is requested. All blocks come from, and
 * return to, the shared table allocator.
 */
#include "resample/worker_scratch.h"

#include <cstdint>

#include "resample/tap_tables.h"

WorkerScratch frame_worker_scratch;

// E.g. 8 threads get 6 MB each of the 48 MB budget; above 64 threads the budget is still split 64
// ways.
std::size_t worker_scratch_share(int threads) {
    const int sharers = threads < band_share_slots ? threads : band_share_slots;
    return sharers > 0 ? worker_scratch_budget_bytes / static_cast<std::size_t>(sharers) : 0;
}

char* worker_scratch(WorkerScratch& scratch, int thread, int threads, std::size_t bytes) {
    if (thread < 0 || thread >= threads || thread >= band_share_slots || bytes == 0) return nullptr;
    ScratchSlot& slot = scratch.slots[thread];
    // Reallocation does not keep the old contents.
    if (slot.raw == nullptr || slot.threads != threads || slot.bytes < bytes) {
        if (slot.raw != nullptr) table_allocator.release(slot.raw);
        // The extra 63 bytes let the returned start round up to a 64-byte boundary inside the
        // block.
        slot.raw = table_allocator.allocate(bytes + 63);
        slot.bytes = slot.raw != nullptr ? bytes : 0;
        slot.threads = threads;
    }
    if (slot.raw == nullptr) return nullptr;
    return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(slot.raw) + 63) & ~std::uintptr_t{63});
}

void free_worker_scratch(WorkerScratch& scratch) {
    for (ScratchSlot& slot : scratch.slots)
        if (slot.raw != nullptr) table_allocator.release(slot.raw);
    scratch = WorkerScratch{};
}

void release_worker_scratch_beyond(WorkerScratch& scratch, int threads) {
    for (int t = threads < 0 ? 0 : threads; t < band_share_slots; ++t) {
        ScratchSlot& slot = scratch.slots[t];
        if (slot.raw != nullptr) table_allocator.release(slot.raw);
        slot = ScratchSlot{};
    }
}
