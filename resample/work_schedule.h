// How the passes divide their work over the host's worker threads: the one
// place for it, shared by every path. Each choice with its reason:
// - thread_share: fixed contiguous shares, the rule every specified path's
//   workers follow (rows horizontally, column groups vertically), so the
//   output never depends on the thread count.
// - BlockFeed: blocks dealt from one counter as threads come free, for a
//   pass whose blocks cost alike and share nothing: threads start at
//   different times, and fixed shares would wait for the last to start.
// - BandShares: contiguous shares that idle threads split from the back, for
//   work whose bands cost more when cut (both passes at once recompute the
//   source rows around a band's ends): owners keep their front, so each cut
//   happens once, and only while a share is large enough to pay for it; a
//   part taken becomes the taker's share, which others may cut in turn.
// - Both passes of the paths whose workers follow thread_share run in one
//   call on column shares (column_shares.h): one wait per frame instead of
//   two, and no reads of rows that other threads wrote.
// - Threads keep their memory per thread index (worker_scratch.h).
#pragma once

#include <atomic>
#include <cstdint>

struct ThreadShare {
    int start;
    int count;
};

// Thread t of n takes its part of `items`: the first items mod n threads take
// items div n + 1, the others items div n, in thread order.
ThreadShare thread_share(int items, int thread, int threads);

// The blocks a thread works through: all of them in order (next null), or
// each block that no other thread has taken yet from the shared counter.
struct BlockFeed {
    std::atomic<int>* next;
    int block;
    // The next block below `count`, or -1.
    int take(int count) {
        const int b = next != nullptr ? next->fetch_add(1, std::memory_order_relaxed) : block++;
        return b < count ? b : -1;
    }
};

// A pass's block counter, alone on its cache line: every thread changes it.
struct alignas(64) BlockCounter {
    std::atomic<int> next{0};
};

// A share whose owner has started is left to it once it holds fewer than
// twice BandShares::min_items, at least this many: every band taken apart
// costs its ends again (about a kernel's width of source rows), and 16
// bounds that while 8 threads' shares of a 720-row frame (90 rows) can
// still be cut a few times. Work whose cut costs more asks for more.
constexpr int band_min_items = 16;
// Items an owner takes from the front of its share at a time: fewer than
// band_min_items, so that a thread that runs dry finds most of a slower
// share still to take (the owner's window goes on from step to step, so a
// small step costs nothing but an atomic).
constexpr int band_owner_step = 8;
// Threads that can own a share; threads beyond take from the others only.
constexpr int band_share_slots = 64;

// A share's items not yet taken, [start, end), in one word that the owner
// (from the front) and others (from the back) change by compare-and-swap.
// Alone on its cache line; `unset` until a thread of the frame fills it in
// from thread_share, which every thread computes alike.
struct alignas(64) BandShare {
    static constexpr std::uint64_t unset = ~std::uint64_t{0};
    std::atomic<std::uint64_t> items{unset};
};

// One pass's shares of `items`, made fresh for each pass. Every caller passes
// the same `owners`, the threads that own a share (at most band_share_slots);
// `self` is the caller's share. Work whose item count depends on the thread
// count has each thread store it, alike, before it takes anything.
struct BandShares {
    std::atomic<int> items{0};
    int min_items = band_min_items;  // the least a thread takes from another's share
    BandShare shares[band_share_slots];
};

// The owner's next items from the front of its share, and the share's end as
// it stood; count 0 when none is left.
ThreadShare take_own_band(BandShares& bands, int self, int owners, int* share_end);
// Items taken from another thread's share: the back half of the largest share
// left, or the whole of a share whose owner has not started; count 0 when no
// share has items left to take. Only once the caller's own share is empty:
// the items taken become its share, and what it returns is their first step
// from the front, as take_own_band (with share_end); a caller without a share
// (self >= owners) gets all of them at once, share_end their end.
ThreadShare take_other_band(BandShares& bands, int self, int owners, int* share_end);
