// What the frame-timing tools share: their size and path options, the
// source picture they time and the median they print.
#pragma once

#include <cxxopts.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/filter.h"
#include "resample/path_list.h"
#include "resize_filter/cpu_features.h"

// "WxH" with both at least 1.
inline bool parse_size(const std::string& text, int& w, int& h) {
    char rest = 0;
    return std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &rest) == 2 && w >= 1 && h >= 1;
}

// The number of the path with this --path name, or -1.
inline int path_named(const std::string& name) {
    for (int p = 0; p < simd_path_count; ++p)
        if (name == path_descriptions[p].name) return p;
    return -1;
}

// A source with every value in use, the same in every tool.
inline void fill_test_source(std::vector<PIXEL_YC>& source) {
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i].y = static_cast<std::int16_t>(i % 4096);
        source[i].cb = static_cast<std::int16_t>((i * 7) % 4096 - 2048);
        source[i].cr = static_cast<std::int16_t>((i * 13) % 4096 - 2048);
    }
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The frame both tools time: a path this processor runs, and two sizes.
struct FrameOptions {
    int path = -1;
    int sw = 0, sh = 0, tw = 0, th = 0;
};

// Reads --path, --input-size and --size; false with one line in `error`.
inline bool read_frame_options(const cxxopts::ParseResult& args, FrameOptions& o, std::string& error) {
    const std::string name = args["path"].as<std::string>();
    o.path = path_named(name);
    if (o.path < 0) {
        error = "no path named " + name;
    } else if (!path_runnable(o.path)) {
        error = "this processor cannot run " + name;
    } else if (!parse_size(args["input-size"].as<std::string>(), o.sw, o.sh)) {
        error = "bad --input-size";
    } else if (!parse_size(args["size"].as<std::string>(), o.tw, o.th)) {
        error = "bad --size";
    } else {
        return true;
    }
    return false;
}
