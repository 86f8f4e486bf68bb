/*
 * Counts the bytes that go through table_allocator while an AllocationMeter lives, by swapping in
 * metered_allocate and metered_release, which put each block's requested size in a header in front
 * of it. held is the running total, and peak keeps its highest value through a compare-exchange
 * loop. Construction and destruction both free every path's tables and invalidate built sizes, so
 * that no block is released through an allocator other than the one that made it.
 */
#include "tests/support/allocation_meter.h"

#include <atomic>
#include <cstdlib>

#include "resample/paths.h"
#include "resample/resize_driver.h"

namespace {

// Each block carries its size in front, in a header that keeps malloc's alignment.
constexpr std::size_t header_bytes = alignof(std::max_align_t);

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};
TableAllocator metered_blocks_source{std::malloc, std::free};

void* metered_allocate(std::size_t bytes) {
    // Stops bytes + header_bytes from wrapping to a small size.
    if (bytes > static_cast<std::size_t>(-1) - header_bytes) return nullptr;
    void* raw = metered_blocks_source.allocate(bytes + header_bytes);
    if (raw == nullptr) return nullptr;
    *static_cast<std::size_t*>(raw) = bytes;
    const std::size_t now = held.fetch_add(bytes) + bytes;
    std::size_t seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once peak is at least now.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(raw) + header_bytes;
}

void metered_release(void* block) {
    if (block == nullptr) return;
    void* raw = static_cast<char*>(block) - header_bytes;
    held.fetch_sub(*static_cast<std::size_t*>(raw));
    metered_blocks_source.release(raw);
}

void free_every_table() {
    for (const PathCode& path : path_code) path.free_tables();
    invalidate_built_sizes();
}

}  // namespace

AllocationMeter::AllocationMeter() : saved_(table_allocator) {
    free_every_table();
    // Metered blocks come from whatever allocator was installed before the meter.
    metered_blocks_source = saved_;
    held = 0;
    peak = 0;
    table_allocator = TableAllocator{metered_allocate, metered_release};
}

AllocationMeter::~AllocationMeter() {
    free_every_table();
    table_allocator = saved_;
}

std::size_t AllocationMeter::held_bytes() const { return held.load(); }
std::size_t AllocationMeter::peak_bytes() const { return peak.load(); }
void AllocationMeter::reset_peak() { peak = held.load(); }
