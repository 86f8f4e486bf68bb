// Processing path 0: plain fixed point, no intrinsics.
#pragma once

#include "host/filter.h"
#include "resample/tap_tables.h"

// Which pass kernels run. Both give the same frames. `vector` sums whole
// rows with 16 x 16-bit multiplies, which the compiler turns into SIMD code:
// the default where the baseline instruction set has SIMD. `scalar` keeps one
// 32-bit multiply per tap, faster where it has none (the 32-bit Windows
// build). Set only between frames.
enum class PlainKernels { vector, scalar };
extern PlainKernels plain_kernels;

// Refills plain_h_table and plain_v_table for the frame's sizes; false when
// memory ran out.
bool rebuild_plain_tables(FILTER* fp, FILTER_PROC_INFO* fpip);
// One pass over table->rows rows and table->cols columns, reading src and
// writing dst (rows table->stride pixels apart).
void plain_h_pass(const PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table);
void plain_v_pass(PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table);
// Workers for exec_multi_thread_func: rows (horizontal) or columns
// (vertical) shared by thread_share; only param2 (fpip) is used.
void HOST_CDECL plain_h_worker(int thread_id, int thread_num, void* fp, void* fpip);
void HOST_CDECL plain_v_worker(int thread_id, int thread_num, void* fp, void* fpip);
