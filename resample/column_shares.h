// Both passes in one call of exec_multi_thread_func, for the paths whose
// vertical workers divide the row into column shares by thread_share: each
// thread computes the horizontal results its own columns need, into a window
// of rows in its own memory, and the vertical outputs of those columns from
// there. Against two calls this saves the wait between the passes (a thread
// that runs late holds up the frame once, not twice) and the vertical pass's
// reads of rows that other threads' caches hold (on a machine whose cores
// sit on several dies, most of them cross between dies). Every output is
// computed by the same kernel with the same arithmetic as in the two passes,
// so the frame is the same bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/filter.h"
#include "resample/worker_scratch.h"

// What a path hands the frame: its sizes and its two kernels on a part of a row.
struct ColumnShareKernels {
    const void* context;  // handed back to every function below
    int source_rows;      // rows of the horizontal pass (the source height)
    int target_rows;      // output rows of the vertical pass
    int target_values;    // 16-bit values per output row (3 x target width)
    int units;            // the vertical pass's units per row, which thread_share divides
    int unit_values;      // values per unit (a group's values, or 3 for pixel columns)
    int most_rows;        // the most source rows one output row reads
    // First and last source row of output row o.
    int (*first_row)(const void* context, int o);
    int (*last_row)(const void* context, int o);
    // The bytes of a source row that horizontal outputs [p0, p1) read: [*begin, *end).
    void (*h_source_bytes)(const void* context, int p0, int p1, std::ptrdiff_t* begin, std::ptrdiff_t* end);
    // Horizontal outputs [p0, p1) of `rows` rows: src and dst at the first
    // row's start (its pixel 0), rows `stride` bytes apart in both.
    void (*h_rows)(const void* context, const char* src, char* dst, std::ptrdiff_t stride, int rows, int p0, int p1);
    // Vertical output rows [o0, o1) of units [u0, u0 + unit_count): `rows`
    // holds source rows first_row(o0) to last_rows (both included) from its
    // start, `stride` bytes apart; `dst` is the output's row 0 (pixel 0).
    void (*v_rows)(const void* context, const char* rows, int last_row, std::ptrdiff_t stride, char* dst, int o0,
                   int o1, int u0, int unit_count);
};

// Output rows handed to one v_rows call at most.
constexpr int column_share_batch_rows = 64;

// Runs both passes through exec_multi_thread_func, reading ycp_edit and
// writing the target_values x target_rows of ycp_temp. False, with ycp_edit
// untouched, when it could not: no multi-thread function, a thread got no
// memory, or the threads' windows would not fit their memory budget
// (worker_scratch.h); the two passes then run.
bool run_column_share_frame(const ColumnShareKernels& kernels, FILTER* fp, FILTER_PROC_INFO* fpip);

// Frees the threads' windows (with the tables of the path that used them).
void free_column_share_scratch();
