// What the SIMD paths share around their kernels: the rebuild of both tables,
// the direct passes and the workers' shares. Baseline code; only the kernels
// a path names here carry target attributes.
#pragma once

#include <cstdint>

#include "host/filter.h"
#include "resample/resize_driver.h"
#include "resample/tap_tables.h"

// src and dst at the first row to process, line_count being the caller's
// share of rows; everything else comes from the table.
using SimdHKernel = void (*)(const SimdTapTable& table, const void* src, void* dst, int line_count);
// src and dst at the first group to process, group_count being the caller's
// share of groups; value_count: values of each row from src on.
using SimdVKernel = void (*)(const SimdTapTable& table, const void* src, void* dst, int group_count, int value_count);
using SimdTableBuilder = bool (*)(int source_size, int target_size, SimdTapTable* table);

// The parts one SIMD path plugs into the shared glue.
struct SimdPathParts {
    SimdTapTable* h_table;
    SimdTapTable* v_table;
    int group_values;  // 16-bit values per vertical group: 4 (8 bytes) or 8 (16 bytes)
    SimdTableBuilder build;  // one axis, enlarging or reducing
    SimdHKernel h_kernel;
    SimdVKernel v_kernel;
};

// The path's table hooks: empty both tables (the plug-in's start), free them (its end).
void empty_simd_tables(const SimdPathParts& parts);
void free_simd_tables(const SimdPathParts& parts);

// Sets both tables' pass geometry and builds every axis whose size changes;
// false, with both tables freed, when memory ran out.
bool rebuild_simd_tables(const SimdPathParts& parts, FILTER* fp, FILTER_PROC_INFO* fpip);

// A whole pass from ycp_edit to ycp_temp.
void run_simd_h_pass(const SimdPathParts& parts, FILTER_PROC_INFO* fpip);
void run_simd_v_pass(const SimdPathParts& parts, FILTER_PROC_INFO* fpip);

// One worker's share of a pass: rows (horizontal) or value groups (vertical),
// divided by thread_share; a worker with no share calls no kernel.
void run_simd_h_share(const SimdPathParts& parts, int thread_id, int thread_num, FILTER_PROC_INFO* fpip);
void run_simd_v_share(const SimdPathParts& parts, int thread_id, int thread_num, FILTER_PROC_INFO* fpip);

// Both passes in one call of the host's worker threads, each on its column
// share (column_shares.h); false when it could not run.
bool run_simd_column_frame(const SimdPathParts& parts, FILTER* fp, FILTER_PROC_INFO* fpip);

// The per-frame skeleton's view of a SIMD path whose parts are `Parts` (a
// constant at namespace scope): its rebuild, both passes, both workers and
// both passes at once.
//   const SimdPathParts s_parts = {...};
//   ... run_resize_frame(SimdPathGlue<s_parts>::path, fp, fpip);
template <const SimdPathParts& Parts>
struct SimdPathGlue {
    static bool rebuild(FILTER* fp, FILTER_PROC_INFO* fpip) { return rebuild_simd_tables(Parts, fp, fpip); }
    static void h_pass(FILTER_PROC_INFO* fpip) { run_simd_h_pass(Parts, fpip); }
    static void v_pass(FILTER_PROC_INFO* fpip) { run_simd_v_pass(Parts, fpip); }
    // Called on the host's worker threads.
    HOST_ENTRY static void HOST_CDECL h_worker(int thread_id, int thread_num, void*, void* fpip) {
        run_simd_h_share(Parts, thread_id, thread_num, static_cast<FILTER_PROC_INFO*>(fpip));
    }
    HOST_ENTRY static void HOST_CDECL v_worker(int thread_id, int thread_num, void*, void* fpip) {
        run_simd_v_share(Parts, thread_id, thread_num, static_cast<FILTER_PROC_INFO*>(fpip));
    }
    static bool hv_frame(FILTER* fp, FILTER_PROC_INFO* fpip) { return run_simd_column_frame(Parts, fp, fpip); }
    static constexpr ResizePath path = {rebuild, h_pass, v_pass, h_worker, v_worker, hv_frame};
};
