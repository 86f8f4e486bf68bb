#include "tests/support/frame_fixture.h"

#include <cstdlib>
#include <random>
#include <sstream>
#include <type_traits>

#include "tools/filterhost/thread_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define GUARD_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define GUARD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define GUARD_POISON(p, n) ((void)(p), (void)(n))
#define GUARD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

const char* const component_names[3] = {"y", "cb", "cr"};

// Position-dependent, so that a stray write of any constant is noticed.
std::int16_t guard_value(int which, std::size_t index) {
    std::uint32_t v = static_cast<std::uint32_t>(index) * 2654435761u + static_cast<std::uint32_t>(which) * 40503u;
    v ^= v >> 15;
    return static_cast<std::int16_t>(v & 0xFFFF);
}

}  // namespace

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

GuardedFrames::GuardedFrames(int max_w, int max_h)
    : max_w_(max_w),
      max_h_(max_h),
      frame_values_(static_cast<std::size_t>(max_w) * max_h * 3),
      guard_values_(64) {
    for (int which = 0; which < 2; ++which) {
        // 16-byte aligned block; the frame then starts at 2 mod 16.
        const std::size_t bytes = (2 * guard_values_ + frame_values_ + 1) * sizeof(std::int16_t) + 16;
        void* block = std::aligned_alloc(16, (bytes + 15) / 16 * 16);
        storage_.push_back(static_cast<std::int16_t*>(block));
    }
    info_.max_w = max_w;
    info_.max_h = max_h;
    reset_guards();
}

GuardedFrames::~GuardedFrames() {
    for (int which = 0; which < 2; ++which) {
        GUARD_UNPOISON(storage_[which], (2 * guard_values_ + frame_values_ + 1) * sizeof(std::int16_t));
        std::free(storage_[which]);
    }
}

PIXEL_YC* GuardedFrames::buffer(int which) const {
    return reinterpret_cast<PIXEL_YC*>(storage_[which] + guard_values_ + 1);
}

void GuardedFrames::reset_guards() {
    const std::size_t total = 2 * guard_values_ + frame_values_ + 1;
    for (int which = 0; which < 2; ++which) {
        std::int16_t* block = storage_[which];
        GUARD_UNPOISON(block, total * sizeof(std::int16_t));
        for (std::size_t i = 0; i < total; ++i) block[i] = guard_value(which, i);
    }
    info_.ycp_edit = buffer(0);
    info_.ycp_temp = buffer(1);
}

void GuardedFrames::fill(int w, int h, const std::function<int(int x, int y, int c)>& value) {
    reset_guards();
    source_.w = w;
    source_.h = h;
    source_.values.assign(static_cast<std::size_t>(w) * h * 3, 0);
    std::int16_t* frame = reinterpret_cast<std::int16_t*>(buffer(0));
    for (int y = 0; y < h && y < max_h_; ++y)
        for (int x = 0; x < w && x < max_w_; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto v = static_cast<std::int16_t>(value(x, y, c));
                source_.values[(static_cast<std::size_t>(y) * w + x) * 3 + c] = v;
                frame[(static_cast<std::size_t>(y) * max_w_ + x) * 3 + c] = v;
            }
    const std::size_t total = 2 * guard_values_ + frame_values_ + 1;
    for (int which = 0; which < 2; ++which) {
        snapshot_[which].assign(storage_[which], storage_[which] + total);
        // Poison the zones before and after the frame (the leading zone only
        // up to the 8-byte granule that the frame starts in).
        GUARD_POISON(storage_[which], guard_values_ * sizeof(std::int16_t));
        GUARD_POISON(storage_[which] + guard_values_ + 1 + frame_values_, guard_values_ * sizeof(std::int16_t));
    }
    info_.ycp_edit = buffer(0);
    info_.ycp_temp = buffer(1);
    info_.w = w;
    info_.h = h;
    info_.max_w = max_w_;
    info_.max_h = max_h_;
}

void GuardedFrames::fill(const Picture& source) {
    const Picture copy = source;  // source may be source_ itself
    fill(copy.w, copy.h, [&](int x, int y, int c) { return copy.at(x, y, c); });
}

void GuardedFrames::fill_random(int w, int h, std::uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    fill(w, h, [&](int, int, int) { return dist(rng); });
}

Picture GuardedFrames::picture() const {
    Picture out;
    out.w = info_.w;
    out.h = info_.h;
    out.values.resize(static_cast<std::size_t>(out.w) * out.h * 3);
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
    struct Region {
        int w = 0, h = 0;
    } allowed[2];
    const bool horizontal = info_.w != source_.w;
    const bool vertical = info_.h != source_.h;
    int next = 1;
    if (horizontal && vertical && info_.ycp_edit == buffer(1)) {
        // Both passes in one go (strips): one destination, one swap.
        allowed[1] = Region{info_.w, info_.h};
    } else {
        if (horizontal) {
            allowed[next] = Region{info_.w, source_.h};
            next = 0;
        }
        if (vertical) allowed[next] = Region{info_.w, info_.h};
    }

    const std::size_t total = 2 * guard_values_ + frame_values_ + 1;
    const char* const names[2] = {"source buffer", "scratch buffer"};
    for (int which = 0; which < 2; ++which) {
        std::int16_t* block = storage_[which];
        GUARD_UNPOISON(block, total * sizeof(std::int16_t));
        const std::size_t frame_start = guard_values_ + 1;
        for (std::size_t i = 0; i < total; ++i) {
            if (block[i] == snapshot_[which][i]) continue;
            const bool in_frame = i >= frame_start && i < frame_start + frame_values_;
            const std::size_t v = in_frame ? i - frame_start : 0;
            const int y = static_cast<int>(v / (static_cast<std::size_t>(max_w_) * 3));
            const int x = static_cast<int>(v / 3 % max_w_);
            const int c = static_cast<int>(v % 3);
            if (in_frame && x < allowed[which].w && y < allowed[which].h) continue;
            std::ostringstream out;
            out << names[which] << ": ";
            if (i < frame_start) {
                out << "guard value " << (frame_start - i) << " before the frame";
            } else if (!in_frame) {
                out << "guard value " << (i - frame_start - frame_values_) << " after the frame";
            } else {
                out << "pixel (" << x << ", " << y << ") " << component_names[c] << " outside the "
                    << allowed[which].w << "x" << allowed[which].h << " written there";
            }
            out << " changed from " << snapshot_[which][i] << " to " << block[i];
            GUARD_POISON(block, guard_values_ * sizeof(std::int16_t));
            GUARD_POISON(block + frame_start + frame_values_, guard_values_ * sizeof(std::int16_t));
            return out.str();
        }
        GUARD_POISON(block, guard_values_ * sizeof(std::int16_t));
        GUARD_POISON(block + frame_start + frame_values_, guard_values_ * sizeof(std::int16_t));
    }
    return "";
}

// ---------------------------------------------------------------------------

FakeHost::FakeHost(int threads) {
    record_.host = this;
    record_.filter.track = track_;
    if (threads != no_exfunc) record_.filter.exfunc = &exfunc_;
    if (threads > 0) {
        exfunc_.exec_multi_thread_func = &FakeHost::exec_multi_thread_func;
        pool_.reset(new ThreadPool(threads));
    }
}

FakeHost::~FakeHost() = default;

BOOL HOST_CDECL FakeHost::exec_multi_thread_func(MULTI_THREAD_FUNC func, void* param1, void* param2) {
    static_assert(std::is_standard_layout<Record>::value, "FILTER must start the record");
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
    FakeHost host(threads);
    host.set_target(dst_w, dst_h);
    return host.run(proc, frames);
}
