// Short scalar models of each path's arithmetic, written for clarity rather
// than speed: a path's frame must equal its model's bit for bit.
//
// Every model resizes horizontally first (when the width changes), then
// vertically over the horizontally resized picture (when the height
// changes); an axis of equal sizes is left alone.
#pragma once

#include <cstdint>

#include "resample/path_list.h"
#include "tests/support/frame_fixture.h"

enum class PathModel {
    // Plain tables (65536 scale, clamped indices), exact sum,
    // (sum + 32768) >> 16 saturated to 16 bits.
    plain,
    // normalise_weights with scale 16384 over place_taps, clamped indices,
    // 32-bit sum, (sum + 8192) >> 14 saturated: both integer SIMD paths.
    int14,
    // Weights raw / sum in double, rounded to float; float products each
    // rounded before the add, edge weights summed in tap order first;
    // floor(acc + 0.5) saturated: the SSE float path.
    single_float,
    // The same in double precision: the SSE2 float path.
    double_float,
};

Picture model_resize(PathModel model, const Picture& source, int target_w, int target_h);

// The model whose frames a path must give.
PathModel model_of(SimdPath path);

// One output of a line of samples x[0 .. last_index] for the float models,
// with the weights of one output: left-border taps (index 0 or below) are
// summed in tap order and multiply x[0] first; then each tap inside
// 1 .. last_index - 1 adds its product in tap order; then the taps at
// last_index or beyond are summed in tap order and multiply x[last_index].
// An interior output is just the sum of its products in tap order.
template <typename Real>
Real model_float_output(const Real* weights, int taps, int first, const std::int16_t* x, int step, int last_index);
