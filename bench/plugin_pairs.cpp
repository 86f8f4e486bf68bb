// Two builds of the native plug-in timed against each other frame by frame:
// both libraries are loaded side by side, and each pair of frames runs one
// through A and one through B on the calling thread, the order swapped from
// pair to pair. A virtual machine's processors change speed from moment to
// moment; a difference of a few per cent between two builds shows only when
// both meet the same processor at the same moment. Prints each build's
// median frame and the median of the pairs' B/A ratios with its quartiles.
//
//   plugin_pairs build/bin/sincscale.so build-regs32/bin/sincscale.so --path sse2-float
//                --input-size 1920x1080 --size 1280x720 --pairs 200
#include <cxxopts.hpp>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/frame_tool_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using GetFilterTableFunc = FILTER_DLL*(HOST_STDCALL*)();

// Frames before the timed pairs: tables built, caches and branch predictors warm.
constexpr int warm_up_pairs = 2;

int fail(const std::string& message) {
    std::fprintf(stderr, "plugin_pairs: %s\n", message.c_str());
    return 2;
}

// One build of the plug-in, started as the editor starts it, with the
// path's procedure in its live FILTER.
struct LoadedPlugin {
    void* library = nullptr;
    FILTER_DLL* table = nullptr;
    FILTER filter{};
};

// The path's per-frame procedure is an exported function of the native
// plug-in, func_proc_<symbol>(FILTER*, FILTER_PROC_INFO*), what the settings
// window installs when its button is clicked.
std::string procedure_symbol(const std::string& path_symbol) {
    const std::string name = "func_proc_" + path_symbol;
    return "_Z" + std::to_string(name.size()) + name + "P6FILTERP16FILTER_PROC_INFO";
}

bool load(const std::string& file, const std::string& path_symbol, LoadedPlugin& plugin, std::string& error) {
    // Local symbols: the two builds define the same names.
    plugin.library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin.library == nullptr) {
        error = "cannot load " + file + ": " + dlerror();
        return false;
    }
    const auto get_table = reinterpret_cast<GetFilterTableFunc>(dlsym(plugin.library, "GetFilterTable"));
    const auto proc = reinterpret_cast<FuncProc>(dlsym(plugin.library, procedure_symbol(path_symbol).c_str()));
    if (get_table == nullptr || proc == nullptr) {
        error = file + " is not a native build of the resizing plug-in (no GetFilterTable or func_proc_" +
                path_symbol + ")";
        return false;
    }
    plugin.table = get_table();
    plugin.filter.func_init = plugin.table->func_init;
    plugin.filter.func_exit = plugin.table->func_exit;
    plugin.filter.func_proc = proc;
    if (plugin.filter.func_init != nullptr && !plugin.filter.func_init(&plugin.filter)) {
        error = file + ": func_init failed";
        return false;
    }
    return true;
}

double quantile(std::vector<double> v, int quarter) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() * static_cast<std::size_t>(quarter) / 4];
}

}  // namespace

int main(int argc, char** argv) {
    cxxopts::Options options("plugin_pairs", "Times two builds of the plug-in against each other, frame by frame.");
    options.add_options()("a", "the first build's plug-in (sincscale.so)", cxxopts::value<std::string>())(
        "b", "the second build's plug-in", cxxopts::value<std::string>())(
        "path", "processing path: plain, sse2-int, sse-float, sse2-float, mmx-int, avx2-int",
        cxxopts::value<std::string>()->default_value("avx2-int"))(
        "input-size", "source size, WxH", cxxopts::value<std::string>()->default_value("1920x1080"))(
        "size", "target size, WxH", cxxopts::value<std::string>()->default_value("1280x720"))(
        "pairs", "pairs of frames to time", cxxopts::value<int>()->default_value("200"))("help", "this text");
    options.parse_positional({"a", "b"});
    options.positional_help("A.so B.so");
    cxxopts::ParseResult args;
    try {
        args = options.parse(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (args.count("help")) {
        std::printf("%s\n", options.help().c_str());
        return 0;
    }
    if (!args.count("a") || !args.count("b")) return fail("give two plug-in files, A.so and B.so");
    FrameOptions frame;
    std::string error;
    if (!read_frame_options(args, frame, error)) return fail(error);
    const int path = frame.path, sw = frame.sw, sh = frame.sh, tw = frame.tw, th = frame.th;
    const int pairs = args["pairs"].as<int>();
    if (pairs < 1) return fail("--pairs must be at least 1");

    LoadedPlugin plugins[2];
    for (int k = 0; k < 2; ++k)
        if (!load(args[k == 0 ? "a" : "b"].as<std::string>(), path_descriptions[path].symbol, plugins[k], error))
            return fail(error);

    // No exec_multi_thread_func: the plug-in runs its passes on the calling thread.
    EXFUNC exfunc{};
    int track[2] = {tw, th};
    for (LoadedPlugin& plugin : plugins) {
        plugin.filter.track = track;
        plugin.filter.exfunc = &exfunc;
    }
    const int max_w = std::max(sw, tw);
    const int max_h = std::max(sh, th);
    std::vector<PIXEL_YC> source(static_cast<std::size_t>(max_w) * max_h), edit(source.size()), temp(source.size());
    fill_test_source(source);
    // One frame as a host runs it: the source written fresh, then the call.
    auto frame_ms = [&](LoadedPlugin& plugin, double& ms) {
        std::memcpy(edit.data(), source.data(), source.size() * sizeof(PIXEL_YC));
        FILTER_PROC_INFO info{};
        info.ycp_edit = edit.data();
        info.ycp_temp = temp.data();
        info.w = sw;
        info.h = sh;
        info.max_w = max_w;
        info.max_h = max_h;
        const Clock::time_point t0 = Clock::now();
        const BOOL done = plugin.filter.func_proc(&plugin.filter, &info);
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        return done && info.w == tw && info.h == th;
    };

    std::vector<double> ms[2], ratios;
    for (int i = 0; i < warm_up_pairs + pairs; ++i) {
        double t[2];
        const int first = i % 2;
        if (!frame_ms(plugins[first], t[first]) || !frame_ms(plugins[1 - first], t[1 - first]))
            return fail("a frame was not scaled");
        if (i < warm_up_pairs) continue;
        ms[0].push_back(t[0]);
        ms[1].push_back(t[1]);
        ratios.push_back(t[1] / t[0]);
    }
    for (LoadedPlugin& plugin : plugins)
        if (plugin.filter.func_exit != nullptr) plugin.filter.func_exit(&plugin.filter);

    std::printf("%s %dx%d -> %dx%d, %d pairs: A median %.3f ms, B median %.3f ms; B/A median pair %.4f "
                "(q1 %.4f, q3 %.4f)\n",
                path_descriptions[path].name, sw, sh, tw, th, pairs, median(ms[0]), median(ms[1]), median(ratios),
                quantile(ratios, 1), quantile(ratios, 3));
    return 0;
}
