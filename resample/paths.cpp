// Constants the paths' kernels share.
#include "resample/paths.h"

alignas(16) std::int32_t round_bias_int[4] = {8192, 8192, 8192, 8192};
alignas(16) float round_bias_single[4];
alignas(16) double round_bias_double[2];
