// Measures the memory the plug-in itself holds: while an AllocationMeter
// lives, every table and scratch allocation (table_allocator) is counted, and
// the most bytes held at once since the meter started (or since reset) is kept.
// Every path's tables and scratch are freed (and a rebuild asked for) when
// the meter starts and when it ends, so that no block crosses its lifetime.
//
//   AllocationMeter meter;
//   run_frame(...);
//   meter.peak_bytes();
#pragma once

#include <cstddef>

#include "resample/tap_tables.h"

class AllocationMeter {
public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // Bytes held now, and the most held at once since the start or reset().
    std::size_t held_bytes() const;
    std::size_t peak_bytes() const;
    // Starts the peak again from what is held now.
    void reset_peak();

private:
    TableAllocator saved_;
};
