/*
 * Test fixtures for running a resize filter: first_difference reports where two pictures disagree,
 * GuardedFrames owns two guarded frame buffers with row stride max_w, and FakeHost supplies the
 * FILTER record and the optional multi-thread callback. A test fills the frames, which sets
 * source_, and runs the filter through run_frame or FakeHost::run. Afterwards it reads the result
 * with picture() and checks guard_damage(). guard_damage() works out which buffer each pass was
 * allowed to write from the size change between source_ and info_.
 */
#include "tests/support/frame_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <type_traits>

#include "tools/filterhost/thread_pool.h"

namespace {

const char* const component_names[3] = {"y", "cb", "cr"};

}  // namespace

// Sizes are compared first. Pixels are then scanned row by row and component by component, and the
// first mismatch is reported, for example "pixel (3, 0) cb: 5, expected 7". An empty string means
// the pictures are equal.
std::string first_difference(const Picture& expected, const Picture& actual) {
    std::ostringstream out;
    if (expected.w != actual.w || expected.h != actual.h) {
        out << "size " << actual.w << "x" << actual.h << ", expected " << expected.w << "x" << expected.h;
        return out.str();
    }
    for (int y = 0; y < expected.h; ++y)
        for (int x = 0; x < expected.w; ++x)
            for (int c = 0; c < 3; ++c)
                if (expected.at(x, y, c) != actual.at(x, y, c)) {
                    out << "pixel (" << x << ", " << y << ") " << component_names[c] << ": " << actual.at(x, y, c)
                        << ", expected " << expected.at(x, y, c);
                    return out.str();
                }
    return "";
}

// ---------------------------------------------------------------------------

GuardedFrames::GuardedFrames(int max_w, int max_h) : max_w_(max_w), max_h_(max_h) {
    std::string error;
    // Both buffers get max_w x max_h, and the fixture aborts if they can't be allocated.
    if (!buffers_.allocate(max_w, max_h, 2, error)) {
        std::fprintf(stderr, "GuardedFrames: %s\n", error.c_str());
        std::abort();
    }
    info_.max_w = max_w;
    info_.max_h = max_h;
    reset_guards();
}

void GuardedFrames::reset_guards() {
    buffers_.lay_guard();
    // Points info_ back at the buffers in order, because a run may have swapped ycp_edit and
    // ycp_temp.
    info_.ycp_edit = buffer(0);
    info_.ycp_temp = buffer(1);
}

void GuardedFrames::fill(int w, int h, const std::function<int(int x, int y, int c)>& value) {
    reset_guards();
    source_.w = w;
    source_.h = h;
    // source_ is stored densely with width w, while the frame uses stride max_w_. Pixels beyond
    // the maximum size are left out of the frame and stay 0 in source_.
    source_.values.assign(static_cast<std::size_t>(w) * h * 3, 0);
    std::int16_t* frame = reinterpret_cast<std::int16_t*>(buffer(0));
    for (int y = 0; y < h && y < max_h_; ++y)
        for (int x = 0; x < w && x < max_w_; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto v = static_cast<std::int16_t>(value(x, y, c));
                source_.values[(static_cast<std::size_t>(y) * w + x) * 3 + c] = v;
                frame[(static_cast<std::size_t>(y) * max_w_ + x) * 3 + c] = v;
            }
    buffers_.remember_contents();
    info_.ycp_edit = buffer(0);
    info_.ycp_temp = buffer(1);
    info_.w = w;
    info_.h = h;
    info_.max_w = max_w_;
    info_.max_h = max_h_;
}

void GuardedFrames::fill(const Picture& source) {
    // The copy is needed because fill overwrites source_.values before the lambda reads from it.
    const Picture copy = source;  // source may be source_ itself
    fill(copy.w, copy.h, [&](int x, int y, int c) { return copy.at(x, y, c); });
}

void GuardedFrames::fill_random(int w, int h, std::uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    // Values are drawn in the fixed y, x, c loop order, so the same seed and size give the same
    // picture.
    fill(w, h, [&](int, int, int) { return dist(rng); });
}

Picture GuardedFrames::picture() const {
    Picture out;
    out.w = info_.w;
    out.h = info_.h;
    out.values.resize(static_cast<std::size_t>(out.w) * out.h * 3);
    // Reads whichever buffer ycp_edit points to after the run, using stride max_w_.
    const std::int16_t* frame = reinterpret_cast<const std::int16_t*>(info_.ycp_edit);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
            for (int c = 0; c < 3; ++c)
                out.values[(static_cast<std::size_t>(y) * out.w + x) * 3 + c] =
                    frame[(static_cast<std::size_t>(y) * max_w_ + x) * 3 + c];
    return out;
}

std::string GuardedFrames::guard_damage() const {
    // Destinations of the passes that ran: the first pass writes buffer 1,
    // the second buffer 0.
    FrameRegion allowed[2];
    // A width change means a horizontal pass ran, and a height change means a vertical one ran.
    const bool horizontal = info_.w != source_.w;
    const bool vertical = info_.h != source_.h;
    int next = 1;
    // Example: 100x50 to 200x80 in two passes gives buffer 1 a 200x50 region and buffer 0 a 200x80
    // region. With only a vertical pass, next stays 1, so buffer 1 gets the output size.
    if (horizontal && vertical && info_.ycp_edit == buffer(1)) {
        // Both passes in one go (strips): one destination, one swap.
        allowed[1] = FrameRegion{info_.w, info_.h};
    } else {
        if (horizontal) {
            allowed[next] = FrameRegion{info_.w, source_.h};
            next = 0;
        }
        if (vertical) allowed[next] = FrameRegion{info_.w, info_.h};
    }
    return guard_damage_beyond(allowed[0], allowed[1]);
}

std::string GuardedFrames::guard_damage_beyond(FrameRegion buffer0, FrameRegion buffer1) const {
    const FrameRegion allowed[2] = {buffer0, buffer1};
    const char* const names[2] = {"ycp_edit", "ycp_temp"};
    std::string damage;
    buffers_.check(allowed, names, damage);
    return damage;
}

// ---------------------------------------------------------------------------

FakeHost::FakeHost(int threads) {
    record_.host = this;
    record_.filter.track = track_;
    // With no_exfunc, exfunc is left unset. With threads > 0, both the callback and a pool are
    // installed.
    if (threads != no_exfunc) record_.filter.exfunc = &exfunc_;
    if (threads > 0) {
        exfunc_.exec_multi_thread_func = &FakeHost::exec_multi_thread_func;
        pool_.reset(new ThreadPool(threads));
    }
}

FakeHost::~FakeHost() = default;

BOOL HOST_CDECL FakeHost::exec_multi_thread_func(MULTI_THREAD_FUNC func, void* param1, void* param2) {
    static_assert(std::is_standard_layout<Record>::value, "FILTER must start the record");
    // Gets the host back from param1, because FILTER is the first member of the standard-layout
    // Record. This relies on the plug-in passing its FILTER pointer as param1.
    FakeHost* host = reinterpret_cast<Record*>(static_cast<FILTER*>(param1))->host;
    ++host->exec_calls_;
    host->pool_->run(func, param1, param2);
    return 1;
}

void FakeHost::wake_workers() {
    if (pool_ != nullptr) pool_->wake_workers();
}

BOOL FakeHost::run(FuncProc proc, GuardedFrames& frames) {
    return proc(&record_.filter, &frames.info());
}

BOOL run_frame(FuncProc proc, GuardedFrames& frames, int dst_w, int dst_h, int threads) {
    // Each call builds a fresh host, so exec_calls_ and the pool do not carry over between frames.
    FakeHost host(threads);
    host.set_target(dst_w, dst_h);
    return host.run(proc, frames);
}
