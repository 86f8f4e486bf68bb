// The four SIMD paths (MMX integer, SSE2 integer, SSE float, SSE2 float)
// through their per-frame procedures, against the scalar models.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resample/tap_tables.h"
#include "tests/support/frame_fixture.h"
#include "tests/support/path_models.h"

namespace {

struct PathCase {
    const char* name;
    FuncProc proc;
    PathModel model;
};

const PathCase paths[] = {
    {"mmx_int", func_proc_mmx_int, PathModel::int14},
    {"sse2_int", func_proc_sse2_int, PathModel::int14},
    {"sse_float", func_proc_sse_float, PathModel::single_float},
    {"sse2_float", func_proc_sse2_float, PathModel::double_float},
};

const int thread_counts[] = {no_exfunc, no_exec_func, 1, 2, 3, 7};

struct SizeCase {
    int sw, sh, tw, th;
    int max_w, max_h;  // 0: the larger of source and target
};

// Tiny sources reaching past both edges, rows of 3 x width values that are
// not a multiple of 4 or 8, 2:1 and 6:5 reductions (exact float ties),
// sources and targets as wide and tall as the buffer (the last pixel of the
// last row), one- and two-pixel-wide buffers, reductions with more taps than
// the kernels keep on the stack or convert at once.
const SizeCase size_cases[] = {
    {1, 1, 7, 9, 0, 0},      {2, 2, 35, 5, 0, 0},     {3, 4, 11, 13, 0, 0},   {5, 5, 9, 3, 0, 0},
    {4, 6, 1, 2, 0, 0},      {6, 7, 5, 6, 0, 0},      {7, 8, 6, 7, 9, 11},    {40, 5, 107, 7, 0, 0},
    {30, 4, 321, 3, 0, 0},   {96, 12, 48, 6, 0, 0},   {72, 18, 60, 15, 0, 0}, {67, 16, 67, 9, 0, 0},
    {67, 12, 50, 12, 0, 0},  {67, 13, 66, 12, 0, 0},  {33, 17, 16, 40, 35, 41}, {64, 3, 37, 3, 0, 0},
    {1000, 2, 40, 1, 0, 0},  {9, 600, 9, 20, 0, 0},   {53, 45, 53, 45, 0, 0}, {50, 9, 30, 9, 0, 0},
    {1, 5, 1, 9, 0, 0},      {2, 3, 1, 3, 0, 0},      {1800, 1, 40, 1, 0, 0},
};

class SimdPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // Set by the plug-in's start.
        std::fill(std::begin(round_bias_single), std::end(round_bias_single), 0.5f);
        std::fill(std::begin(round_bias_double), std::end(round_bias_double), 0.5);
    }
};

int capacity(int given, int a, int b) { return given > 0 ? given : std::max(a, b); }

TEST_F(SimdPaths, EqualModelForEveryThreadCount) {
    std::vector<std::unique_ptr<FakeHost>> hosts;
    for (const int threads : thread_counts) hosts.emplace_back(new FakeHost(threads));
    std::uint32_t seed = 1;
    for (const SizeCase& c : size_cases) {
        const int max_w = capacity(c.max_w, c.sw, c.tw);
        const int max_h = capacity(c.max_h, c.sh, c.th);
        GuardedFrames frames(max_w, max_h);
        // Full range, then only the extremes (saturation in both directions).
        for (const bool extremes : {false, true}) {
            if (extremes)
                frames.fill(c.sw, c.sh, [&](int x, int y, int ch) {
                    return ((x * 7 + y * 13 + ch * 5 + static_cast<int>(seed)) % 3) == 0 ? -32768 : 32767;
                });
            else
                frames.fill_random(c.sw, c.sh, ++seed, -32768, 32767);
            const Picture source = frames.source();
            Picture expected[4];
            for (const PathModel m : {PathModel::int14, PathModel::single_float, PathModel::double_float})
                expected[static_cast<int>(m)] = model_resize(m, source, c.tw, c.th);
            for (const PathCase& p : paths) {
                for (std::size_t t = 0; t < hosts.size(); ++t) {
                    const int threads = thread_counts[t];
                    // The thread split is already covered by the random fill.
                    if (extremes && threads != no_exec_func && threads != 3) continue;
                    SCOPED_TRACE(::testing::Message() << p.name << " " << c.sw << "x" << c.sh << " -> " << c.tw << "x"
                                                      << c.th << " in " << max_w << "x" << max_h << " extremes "
                                                      << extremes << " threads " << threads);
                    frames.fill(source);
                    hosts[t]->set_target(c.tw, c.th);
                    ASSERT_EQ(hosts[t]->run(p.proc, frames), 1);
                    ASSERT_EQ(first_difference(expected[static_cast<int>(p.model)], frames.picture()), "");
                    ASSERT_EQ(frames.guard_damage(), "");
                    const int passes = (c.sw != c.tw) + (c.sh != c.th);
                    EXPECT_EQ(frames.output_in_source_buffer(), passes != 1);
                }
            }
        }
    }
}

struct PathTables {
    FuncProc proc;
    const SimdTapTable* h;
    const SimdTapTable* v;
    int group_values;  // values per vertical group
    int entry_bytes;   // bytes per tap in a weight block, and its alignment
};

// Geometry of the tables after a frame: 3 x 321 = 963 values per row make
// 241 groups of 4 or 121 of 8; enlarging 320 to 640 gives runs of 5, 630, 5.
TEST_F(SimdPaths, TablesHaveTheRowGeometry) {
    const PathTables tables[] = {{func_proc_mmx_int, &mmx_int_h_table, &mmx_int_v_table, 4, 8},
                                 {func_proc_sse2_int, &sse2_int_h_table, &sse2_int_v_table, 8, 16},
                                 {func_proc_sse_float, &sse_float_h_table, &sse_float_v_table, 8, 16},
                                 {func_proc_sse2_float, &sse2_float_h_table, &sse2_float_v_table, 4, 16}};
    for (const PathTables& t : tables) {
        GuardedFrames frames(700, 30);
        frames.fill_random(320, 20, 1, -100, 100);
        run_frame(t.proc, frames, 321, 25, 0);
        EXPECT_EQ(t.h->units_per_line, 321);
        EXPECT_EQ(t.h->line_count, 20);
        EXPECT_EQ(t.h->stride_bytes, 700 * 6);
        EXPECT_EQ(t.v->units_per_line, t.group_values == 4 ? 241 : 121);
        EXPECT_EQ(t.v->line_count, 25);
        EXPECT_EQ(t.v->stride_bytes, 700 * 6);
        frames.fill_random(320, 20, 2, -100, 100);
        run_frame(t.proc, frames, 640, 20, 0);
        ASSERT_EQ(t.h->output_count, 640);
        EXPECT_EQ(t.h->tap_count, 6);
        EXPECT_EQ(t.h->first_index[0], -3);
        EXPECT_EQ(t.h->first_index[4], -1);
        EXPECT_EQ(t.h->first_index[5], 0);
        EXPECT_EQ(t.h->interior_count, 630);
        EXPECT_EQ(t.h->last_index, 319);
        for (int o = 0; o < 640; ++o)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.h->weights[o]) % t.entry_bytes, 0u);
    }
}

// A frame large enough for many interior outputs per chunk and thread.
TEST_F(SimdPaths, LargerFrameEqualsModelAndIntegerPathsAgree) {
    GuardedFrames frames(360, 48);
    frames.fill_random(300, 48, 99, -32768, 32767);
    const Picture source = frames.source();
    for (const auto& [tw, th] : {std::pair{200, 32}, std::pair{357, 48}}) {
        Picture int_result;
        for (const PathCase& p : paths) {
            SCOPED_TRACE(::testing::Message() << p.name << " -> " << tw << "x" << th);
            frames.fill(source);
            run_frame(p.proc, frames, tw, th, 3);
            const Picture out = frames.picture();
            EXPECT_EQ(first_difference(model_resize(p.model, source, tw, th), out), "");
            EXPECT_EQ(frames.guard_damage(), "");
            if (p.model == PathModel::int14) {
                if (int_result.values.empty())
                    int_result = out;
                else
                    EXPECT_EQ(first_difference(int_result, out), "");
            }
        }
    }
}

// Enlarging a ramp 0, 10, ..., 6390 from 640 to 1280: the first output sums
// about -0.7305 and stores -1, the last about 6390.731 and stores 6391.
TEST_F(SimdPaths, FloatPathsRoundTheRampEnds) {
    for (const PathCase& p : paths) {
        if (p.model == PathModel::int14) continue;
        GuardedFrames frames(1280, 1);
        frames.fill(640, 1, [](int x, int, int) { return 10 * x; });
        run_frame(p.proc, frames, 1280, 1, 2);
        const Picture out = frames.picture();
        EXPECT_EQ(out.at(0, 0, 0), -1) << p.name;
        EXPECT_EQ(out.at(1279, 0, 0), 6391) << p.name;
    }
}

// Float paths keep a uniform value exactly at any value; the integer paths
// within +-4095 (their weights may add up to a unit more or less).
TEST_F(SimdPaths, UniformFramesStayUniform) {
    const SizeCase cases[] = {{96, 24, 48, 12, 0, 0}, {48, 12, 96, 24, 0, 0}, {1, 1, 5, 5, 0, 0},
                              {2, 3, 35, 7, 0, 0},     {768, 4, 640, 3, 0, 0}};
    for (const PathCase& p : paths) {
        const bool is_float = p.model != PathModel::int14;
        for (const int v : {-32768, -4095, 1001, 4095, 32767}) {
            if (!is_float && (v < -4095 || v > 4095)) continue;
            for (const SizeCase& c : cases) {
                GuardedFrames frames(std::max(c.sw, c.tw), std::max(c.sh, c.th));
                frames.fill(c.sw, c.sh, [&](int, int, int) { return v; });
                run_frame(p.proc, frames, c.tw, c.th, 2);
                const Picture out = frames.picture();
                ASSERT_EQ(out.w, c.tw);
                ASSERT_EQ(out.h, c.th);
                for (const std::int16_t value : out.values)
                    ASSERT_EQ(value, v) << p.name << " " << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
            }
        }
    }
}

// Reducing 768 to 640, output 1's integer weights add up to 16383: a
// uniform 10000 comes out as 9999 there, in both integer paths.
TEST_F(SimdPaths, IntegerWeightsShortOfOneShowOnLargeValues) {
    for (const PathCase& p : paths) {
        if (p.model != PathModel::int14) continue;
        GuardedFrames frames(768, 1);
        frames.fill(768, 1, [](int, int, int) { return 10000; });
        run_frame(p.proc, frames, 640, 1, 2);
        const Picture out = frames.picture();
        EXPECT_EQ(out.at(0, 0, 0), 10000) << p.name;
        EXPECT_EQ(out.at(1, 0, 0), 9999) << p.name;
        EXPECT_EQ(out.at(1, 0, 2), 9999) << p.name;
    }
}

TEST_F(SimdPaths, TargetBeyondCapacityIsClamped) {
    for (const PathCase& p : paths) {
        GuardedFrames frames(10, 8);
        frames.fill_random(6, 5, 7, -32768, 32767);
        run_frame(p.proc, frames, 40, 30, 3);
        EXPECT_EQ(first_difference(model_resize(p.model, frames.source(), 10, 8), frames.picture()), "") << p.name;
        EXPECT_EQ(frames.guard_damage(), "") << p.name;
    }
}

// Frames of changing sizes through one host: tables follow every change.
TEST_F(SimdPaths, SizeChangesRebuildTheTables) {
    struct Step {
        int sw, sh, tw, th;
    };
    const Step steps[] = {{40, 30, 20, 15}, {40, 30, 20, 15}, {41, 30, 20, 15}, {41, 30, 57, 15}, {41, 31, 57, 44}};
    for (const PathCase& p : paths) {
        GuardedFrames frames(60, 50);
        FakeHost host(3);
        std::uint32_t seed = 5;
        for (const Step& s : steps) {
            host.set_target(s.tw, s.th);
            frames.fill_random(s.sw, s.sh, ++seed, -32768, 32767);
            ASSERT_EQ(host.run(p.proc, frames), 1);
            EXPECT_EQ(first_difference(model_resize(p.model, frames.source(), s.tw, s.th), frames.picture()), "")
                << p.name << " " << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th;
        }
    }
}

int allocations = 0;
int fail_from = -1;  // allocations from this count on fail; -1: none
void* counting_allocate(std::size_t bytes) {
    const bool fail = fail_from >= 0 && allocations >= fail_from;
    ++allocations;
    return fail ? nullptr : std::malloc(bytes);
}

// Out of memory at any allocation of a rebuild: the frame passes through
// unscaled, nothing is written outside the buffers, and the next frame
// with memory scales.
TEST_F(SimdPaths, FailedTablesPassTheFrameThrough) {
    const TableAllocator saved = table_allocator;
    table_allocator.allocate = counting_allocate;
    for (const PathCase& p : paths) {
        // The first allocation, one in the horizontal table, one in the vertical.
        for (const int fail_at : {0, 3, 45}) {
            SCOPED_TRACE(::testing::Message() << p.name << " failing from allocation " << fail_at);
            invalidate_built_sizes();
            GuardedFrames frames(40, 30);
            FakeHost host(2);
            host.set_target(37, 25);
            frames.fill_random(30, 20, 11, -32768, 32767);
            allocations = 0;
            fail_from = fail_at;
            ASSERT_EQ(host.run(p.proc, frames), 1);
            EXPECT_EQ(first_difference(frames.source(), frames.picture()), "");
            EXPECT_EQ(frames.guard_damage(), "");
            fail_from = -1;
            frames.fill_random(30, 20, 12, -32768, 32767);
            ASSERT_EQ(host.run(p.proc, frames), 1);
            EXPECT_EQ(first_difference(model_resize(p.model, frames.source(), 37, 25), frames.picture()), "");
        }
    }
    table_allocator = saved;
}

// Runs the test body in a fresh directory, the dump's current directory.
class DumpDirectory : public SimdPaths {
protected:
    void SetUp() override {
        SimdPaths::SetUp();
        char pattern[] = "/tmp/sincscale-dump-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
        std::remove((dir_ + "/dump.dat").c_str());
        rmdir((dir_ + "/dump.dat").c_str());
        rmdir(dir_.c_str());
    }
    static std::vector<char> read_dump() {
        std::ifstream in("dump.dat", std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string dir_;
    std::string saved_cwd_;
};

std::vector<char> little_endian(const Picture& p) {
    std::vector<char> bytes;
    for (const std::int16_t v : p.values) {
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF));
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
    }
    return bytes;
}

// Frame 46649 writes the unscaled source, h rows of 6 x w bytes; any
// other frame number writes nothing; the frame is scaled either way.
TEST_F(DumpDirectory, Sse2IntegerWritesFrame46649) {
    GuardedFrames frames(30, 20);
    FakeHost host(2);
    for (const int frame : {46648, 46650, 0}) {
        host.set_target(13, 11);
        frames.fill_random(27, 18, 3, -32768, 32767);
        frames.info().frame = frame;
        host.run(func_proc_sse2_int, frames);
        EXPECT_NE(access("dump.dat", F_OK), 0) << frame;
    }
    for (const auto& [tw, th] : {std::pair{13, 11}, std::pair{27, 18}}) {
        frames.fill_random(27, 18, 4, -32768, 32767);
        frames.info().frame = 46649;
        host.set_target(tw, th);
        host.run(func_proc_sse2_int, frames);
        const std::vector<char> dump = read_dump();
        ASSERT_EQ(dump.size(), 18u * 27 * 6);
        EXPECT_TRUE(dump == little_endian(frames.source()));
        EXPECT_EQ(first_difference(model_resize(PathModel::int14, frames.source(), tw, th), frames.picture()), "");
    }
}

TEST_F(DumpDirectory, UnwritableDumpLeavesTheFrameAlone) {
    ASSERT_EQ(mkdir("dump.dat", 0700), 0);  // fopen of a directory fails
    GuardedFrames frames(30, 20);
    frames.fill_random(27, 18, 5, -32768, 32767);
    frames.info().frame = 46649;
    FakeHost host(1);
    host.set_target(13, 11);
    ASSERT_EQ(host.run(func_proc_sse2_int, frames), 1);
    EXPECT_EQ(first_difference(model_resize(PathModel::int14, frames.source(), 13, 11), frames.picture()), "");
    EXPECT_EQ(frames.guard_damage(), "");
}

// A frame record wider than its buffer is refused whole: no dump is read
// from outside the buffer, and the frame passes through.
TEST_F(DumpDirectory, FrameLargerThanItsBufferIsNotDumped) {
    GuardedFrames frames(30, 20);
    frames.fill_random(27, 18, 6, -32768, 32767);
    frames.info().frame = 46649;
    frames.info().w = 31;
    FakeHost host(1);
    host.set_target(13, 11);
    ASSERT_EQ(host.run(func_proc_sse2_int, frames), 1);
    EXPECT_NE(access("dump.dat", F_OK), 0);
    EXPECT_EQ(frames.info().w, 31);
    EXPECT_EQ(frames.guard_damage(), "");
}

}  // namespace
