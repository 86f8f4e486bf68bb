/*
 * Splits a pass's items among threads in two ways. thread_share gives fixed contiguous ranges. The
 * band functions let each owner consume its range from the front in small steps, while idle
 * threads cut the back half off the largest range left. Each range is one atomic word packing
 * start and end, filled lazily from thread_share and changed only by compare-and-swap, so an owner
 * and a taker can never both take the same item.
 */
#include "resample/work_schedule.h"

// E.g. 10 items on 4 threads gives q = 2 and r = 2, so the shares are (0, 3), (3, 3), (6, 2), (8,
// 2).
ThreadShare thread_share(int items, int thread, int threads) {
    const int q = items / threads;
    const int r = items % threads;
    if (thread < r) return ThreadShare{thread * (q + 1), q + 1};
    return ThreadShare{r * (q + 1) + (thread - r) * q, q};
}

namespace {

// start sits in the low 32 bits and end in the high 32 bits, both kept through uint32 so that
// their bits survive the round trip.
std::uint64_t pack_items(int start, int end) {
    return static_cast<std::uint32_t>(start) | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(end)) << 32);
}
int items_start(std::uint64_t r) { return static_cast<int>(static_cast<std::uint32_t>(r)); }
int items_end(std::uint64_t r) { return static_cast<int>(static_cast<std::uint32_t>(r >> 32)); }

// Share k, filled in on first sight.
std::uint64_t load_share(BandShares& bands, int k, int owners) {
    std::uint64_t r = bands.shares[k].items.load(std::memory_order_relaxed);
    if (r != BandShare::unset) return r;
    const ThreadShare share = thread_share(bands.items.load(std::memory_order_relaxed), k, owners);
    const std::uint64_t filled = pack_items(share.start, share.start + share.count);
    // Another thread may fill it (alike) or take from it first: r then holds what it left.
    if (bands.shares[k].items.compare_exchange_strong(r, filled, std::memory_order_relaxed)) return filled;
    return r;
}

}  // namespace

ThreadShare take_own_band(BandShares& bands, int self, int owners, int* share_end) {
    std::uint64_t r = load_share(bands, self, owners);
    for (;;) {
        const int start = items_start(r);
        const int end = items_end(r);
        if (start >= end) return ThreadShare{start, 0};
        const int count = end - start < band_owner_step ? end - start : band_owner_step;
        *share_end = end;
        // A weak CAS can fail spuriously, or because a taker moved end; r then holds the current
        // word and the loop retries with it.
        if (bands.shares[self].items.compare_exchange_weak(r, pack_items(start + count, end), std::memory_order_relaxed))
            return ThreadShare{start, count};
    }
}

ThreadShare take_other_band(BandShares& bands, int self, int owners, int* share_end) {
    for (;;) {
        int victim = -1;
        int best = 0;
        std::uint64_t seen = 0;
        for (int k = 0; k < owners; ++k) {
            if (k == self) continue;
            const std::uint64_t r = load_share(bands, k, owners);
            const int left = items_end(r) - items_start(r);
            const bool started = items_start(r) != thread_share(bands.items.load(std::memory_order_relaxed), k, owners).start;
            // A share whose owner has not started can be taken whole however small it is; a
            // started share only while at least 2·min_items remain.
            if (left <= 0 || (started && left < 2 * bands.min_items)) continue;
            if (left > best) {
                best = left;
                victim = k;
                seen = r;
            }
        }
        if (victim < 0) return ThreadShare{0, 0};
        const int start = items_start(seen);
        const int end = items_end(seen);
        // E.g. best 40 with min 16 sets split = end − 20, so the back 20 items are taken; a
        // smaller, unstarted share is taken whole, from start.
        const int split = best >= 2 * bands.min_items ? end - best / 2 : start;
        // If the victim's word changed since it was read, the whole scan runs again.
        if (!bands.shares[victim].items.compare_exchange_strong(seen, pack_items(start, split),
                                                                 std::memory_order_relaxed))
            continue;
        // The taken items become the thief's own share, which others may cut
        // again: a thread that took half of a slow share must not keep it to
        // itself while the others run dry.
        if (self >= owners) {
            *share_end = end;
            return ThreadShare{split, end - split};
        }
        // The caller's own share is empty here, so the taken range replaces it, and other threads
        // can cut it in turn.
        bands.shares[self].items.store(pack_items(split, end), std::memory_order_relaxed);
        return take_own_band(bands, self, owners, share_end);
    }
}
