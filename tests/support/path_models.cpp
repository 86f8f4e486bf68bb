/*
 * Computes the reference pictures that each path's frames must match bit for bit. model_resize
 * runs a horizontal pass, then a vertical pass over its result. Each pass first builds every
 * output's taps with axis_taps, then gets each value from output_value. The plain model reads
 * plain tap tables; the other models derive integer, float and double weights from place_taps.
 * model_of maps each SIMD path to the model it must reproduce.
 */
#include "tests/support/path_models.h"

#include <cmath>
#include <vector>

#include "resample/tap_tables.h"

namespace {

std::int16_t saturate(long long v) {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    return static_cast<std::int16_t>(v);
}

template <typename Real>
std::int16_t round_and_saturate(Real acc) {
    // floor(acc + 0.5) rounds halves upward: 2.5 gives 3, and -2.5 gives -2.
    const Real r = std::floor(acc + static_cast<Real>(0.5));
    if (r < -32768) return -32768;
    if (r > 32767) return 32767;
    return static_cast<std::int16_t>(r);
}

// The taps of every output along one axis, in the form each model needs.
struct AxisTaps {
    int taps = 0;
    std::vector<int> first;                  // unclamped (float models)
    std::vector<std::vector<int>> index;     // clamped into [0, S - 1]
    std::vector<std::vector<long long>> iw;  // integer weights
    std::vector<std::vector<float>> fw;      // single weights
    std::vector<std::vector<double>> dw;     // double weights
};

AxisTaps axis_taps(PathModel model, int s, int d) {
    AxisTaps axis;
    X87DoublePrecision precision;
    axis.taps = tap_count_for(s, d);
    if (model == PathModel::plain) {
        IntTapTable table{};
        if (d > s)
            build_plain_taps_enlarge(s, d, &table);
        else
            build_plain_taps_reduce(s, d, &table);
        for (int i = 0; i < d; ++i) {
            // Copies each output's row out of the table, so the table can be freed on the next
            // line while axis keeps its own vectors.
            axis.index.emplace_back(table.indices[i], table.indices[i] + axis.taps);
            axis.iw.emplace_back(table.weights[i], table.weights[i] + axis.taps);
        }
        free_int_tap_table(&table);
        return axis;
    }
    for (int i = 0; i < d; ++i) {
        std::vector<double> raw(axis.taps);
        double sum;
        // first stays unclamped in axis.first because the float models fold out-of-range taps by
        // position instead of clamping indices.
        const int first = place_taps(s, d, i, raw.data(), &sum);
        axis.first.push_back(first);
        std::vector<int> index(axis.taps);
        // Clamps each tap's index for the integer sum. With first = -2, 4 taps and s = 10, the
        // indices are 0, 0, 0, 1.
        for (int j = 0; j < axis.taps; ++j) index[j] = first + j < 0 ? 0 : (first + j > s - 1 ? s - 1 : first + j);
        axis.index.push_back(index);
        std::vector<std::int32_t> q(axis.taps);
        std::vector<float> f(axis.taps);
        std::vector<double> g(axis.taps);
        for (int j = 0; j < axis.taps; ++j) {
            g[j] = raw[j] / sum;
            // The float weight is rounded from the double quotient, not computed in float, as the
            // single_float model requires.
            f[j] = static_cast<float>(g[j]);
        }
        // Integer weights at scale 16384, for the int14 model's 14-bit shift.
        normalise_weights(q.data(), 1, raw.data(), sum, axis.taps, 16384);
        axis.iw.emplace_back(q.begin(), q.end());
        axis.fw.push_back(f);
        axis.dw.push_back(g);
    }
    return axis;
}

// One output from samples x[0], x[step], ... x[last * step].
std::int16_t output_value(PathModel model, const AxisTaps& axis, int o, const std::int16_t* x, int step, int last) {
    switch (model) {
        case PathModel::plain:
        case PathModel::int14: {
            long long acc = 0;
            for (int j = 0; j < axis.taps; ++j) acc += axis.iw[o][j] * x[axis.index[o][j] * step];
            // An arithmetic shift of a negative value, written as a floor division.
            const int bits = model == PathModel::plain ? 16 : 14;
            const long long unit = 1LL << bits;
            const long long shifted = acc + unit / 2;
            // Floor division with rounding. With acc = -5 and unit = 4, shifted = -3 and q = -((3
            // + 3) / 4) = -1, which is floor(-0.75).
            const long long q = shifted >= 0 ? shifted / unit : -((-shifted + unit - 1) / unit);
            return saturate(q);
        }
        case PathModel::single_float:
            return round_and_saturate(model_float_output(axis.fw[o].data(), axis.taps, axis.first[o], x, step, last));
        case PathModel::double_float:
            return round_and_saturate(model_float_output(axis.dw[o].data(), axis.taps, axis.first[o], x, step, last));
    }
    return 0;
}

}  // namespace

template <typename Real>
Real model_float_output(const Real* weights, int taps, int first, const std::int16_t* x, int step, int last_index) {
    Real acc = 0;
    int j = 0;
    // Taps at index 0 or below are summed in tap order before one multiply by x[0]. With first =
    // -2, taps j = 0, 1 and 2 are summed.
    if (first < 0) {
        Real left = 0;
        for (; j < taps && first + j <= 0; ++j) left += weights[j];
        acc = left * static_cast<Real>(x[0]);
    }
    // Stops at last_index, so only samples 1 .. last_index - 1 add separate products here.
    for (; j < taps && first + j < last_index; ++j) {
        const Real product = weights[j] * static_cast<Real>(x[(first + j) * step]);
        acc += product;
    }
    // Any remaining taps lie at last_index or beyond and fold onto the last sample.
    if (j < taps) {
        Real right = 0;
        for (; j < taps; ++j) right += weights[j];
        const Real product = right * static_cast<Real>(x[last_index * step]);
        acc += product;
    }
    return acc;
}

// The template is defined in this file, so the two instantiations are emitted here for callers of
// the header.
template float model_float_output<float>(const float*, int, int, const std::int16_t*, int, int);
template double model_float_output<double>(const double*, int, int, const std::int16_t*, int, int);

Picture model_resize(PathModel model, const Picture& source, int target_w, int target_h) {
    Picture cur = source;
    if (target_w != cur.w) {
        const AxisTaps axis = axis_taps(model, cur.w, target_w);
        Picture next;
        next.w = target_w;
        next.h = cur.h;
        next.values.resize(static_cast<std::size_t>(next.w) * next.h * 3);
        for (int y = 0; y < cur.h; ++y)
            for (int o = 0; o < target_w; ++o)
                for (int c = 0; c < 3; ++c)
                    next.values[(static_cast<std::size_t>(y) * next.w + o) * 3 + c] = output_value(
                        model, axis, o, &cur.values[static_cast<std::size_t>(y) * cur.w * 3 + c], 3, cur.w - 1);
        cur = next;
    }
    // cur.h is still the source height here, so the vertical pass works on the horizontally
    // resized picture.
    if (target_h != cur.h) {
        const AxisTaps axis = axis_taps(model, cur.h, target_h);
        Picture next;
        next.w = cur.w;
        next.h = target_h;
        next.values.resize(static_cast<std::size_t>(next.w) * next.h * 3);
        for (int o = 0; o < target_h; ++o)
            for (int x = 0; x < cur.w; ++x)
                for (int c = 0; c < 3; ++c)
                    next.values[(static_cast<std::size_t>(o) * next.w + x) * 3 + c] = output_value(
                        model, axis, o, &cur.values[static_cast<std::size_t>(x) * 3 + c], cur.w * 3, cur.h - 1);
        cur = next;
    }
    return cur;
}

PathModel model_of(SimdPath path) {
    switch (path) {
        case SIMD_PATH_PLAIN: return PathModel::plain;
        case SIMD_PATH_SSE2_INT:
        case SIMD_PATH_MMX_INT:
        case SIMD_PATH_AVX2_INT: return PathModel::int14;
        case SIMD_PATH_SSE_FLOAT: return PathModel::single_float;
        case SIMD_PATH_SSE2_FLOAT: return PathModel::double_float;
    }
    return PathModel::plain;
}
