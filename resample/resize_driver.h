// The per-frame skeleton shared by every processing path.
#pragma once

#include <cstdint>

#include "host/filter.h"
#include "resample/work_schedule.h"

// Sizes for which the installed path's tables were last built.
struct BuiltSizes {
    std::int32_t target_w;
    std::int32_t target_h;
    std::int32_t source_w;
    std::int32_t source_h;
};

extern BuiltSizes built_sizes;

// Target size of the frame: the trackbar values, kept within 1..max_w and
// 1..max_h so that a pass can never write past the host's buffers.
int target_width(const FILTER* fp, const FILTER_PROC_INFO* fpip);
int target_height(const FILTER* fp, const FILTER_PROC_INFO* fpip);

bool sizes_changed(const FILTER* fp, const FILTER_PROC_INFO* fpip);

// The target size lives in the host's track array, which the window thread
// writes while the filtering thread runs frames. A change of both values (a
// preset, a typed size) is published as one: a frame reads both values of
// one change or neither, never the new width with the old height. Only the
// window thread publishes; the host's own trackbar moves change one value
// each.
void publish_target_size(FILTER* fp, int width, int height);
// Both values of one change, into size[0] (width) and size[1] (height).
void read_target_size(const FILTER* fp, int size[2]);


// What a processing path plugs into the skeleton.
struct ResizePath {
    // Refills both tables for the frame's sizes, which the skeleton then
    // records in BuiltSizes; false when memory ran out.
    bool (*rebuild)(FILTER* fp, FILTER_PROC_INFO* fpip);
    // The whole pass run directly, reading ycp_edit and writing ycp_temp.
    void (*h_pass)(FILTER_PROC_INFO* fpip);
    void (*v_pass)(FILTER_PROC_INFO* fpip);
    MULTI_THREAD_FUNC h_worker;
    MULTI_THREAD_FUNC v_worker;
    // Optional, for frames whose width and height both change: both passes
    // at once (the vertical on strips of the horizontal result while they
    // are in cache), same values, reading ycp_edit and writing target_w x
    // target_h of ycp_temp, through exec_multi_thread_func when there is
    // one. False when it could not run; the two passes above then run.
    bool (*hv_frame)(FILTER* fp, FILTER_PROC_INFO* fpip) = nullptr;
};

// Rebuild when a size changed, horizontal pass, vertical pass, swapping the
// frame buffers after each. Always returns 1. When a rebuild fails the frame
// passes through unscaled and the next frame tries again.
BOOL run_resize_frame(const ResizePath& path, FILTER* fp, FILTER_PROC_INFO* fpip);

// Asks for a rebuild on the next frame, whichever path runs it. Safe to call
// from the window thread while a frame runs: the request is taken up at the
// start of the next frame.
void invalidate_built_sizes();

// Empties the MMX state so that x87 code may follow (the 32-bit table builders).
void empty_mmx_state();
