// filterhost: runs a filter plug-in the way the editor does, on frames read
// from files or on a built-in test picture.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cxxopts.hpp>

#ifdef _WIN32
#include <io.h>
// On Windows the POSIX names used by the terminal checks below map to the runtime's underscore
// forms, so the same code builds on both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "tools/filterhost/filter_window.h"
#include "tools/filterhost/frame_io.h"
#include "tools/filterhost/guarded_buffers.h"
#include "tools/filterhost/host_runtime.h"
#include "tools/filterhost/plugin_call.h"
#include "tools/filterhost/subdrop_mode.h"

// Whether this processor can run a path that needs `feature`, asked of the compiler's CPU-feature
// builtin; a path with no requirement runs everywhere. Used by --list-paths and by path_report.
bool processor_has(PathFeature feature) {
    switch (feature) {
        case PathFeature::none: return true;
        case PathFeature::mmx: return __builtin_cpu_supports("mmx");
        case PathFeature::sse: return __builtin_cpu_supports("sse");
        case PathFeature::sse2: return __builtin_cpu_supports("sse2");
        case PathFeature::avx2: return __builtin_cpu_supports("avx2");
    }
    // Reached only for a value outside the listed enumerators, which counts as unsupported.
    return false;
}

namespace {

// Exit statuses: 1 for every failure, 3 when the chosen path cannot run here.
constexpr int exit_failure = 1;
// Lets a script tell a path this machine cannot run apart from every other failure.
constexpr int exit_path_unavailable = 3;

constexpr int default_size_limit = 8192;  // largest frame without --max-size
constexpr int hard_size_limit = 65536;    // largest frame at all
constexpr int max_margin = 64;            // default capacity beyond the frames in use

// The path of a --path name, or null.
const PathDescription* path_named(const std::string& name) {
    // Linear search by exact name; a name that matches nothing returns null, which parse_options
    // reports as an unknown --path.
    for (const PathDescription& p : path_descriptions)
        if (name == p.name) return &p;
    return nullptr;
}

// Joins every path name with `separator`, with none before the first; used by the --help text and
// by the unknown --path message.
std::string path_names(const char* separator) {
    std::string names;
    for (const PathDescription& p : path_descriptions) names += (names.empty() ? "" : separator) + std::string(p.name);
    return names;
}

// --list-paths: one line per path, tab-separated: name, button text, what
// the processor must have ("-" for nothing), and "yes" or "no" for whether
// this processor has it.
void list_paths() {
    // The button label is Shift JIS text and is converted to UTF-8 before printing; an empty
    // feature name prints as "-".
    for (const PathDescription& p : path_descriptions) {
        const char* feature = path_feature_name(p.feature);
        print_utf8(std::string(p.name) + "\t" + utf8_of_shift_jis(p.label) + "\t" + (*feature ? feature : "-") + "\t" +
                   (processor_has(p.feature) ? "yes" : "no") + "\n");
    }
}

// Prints the message, prefixed with the program name, on stderr and returns exit_failure, so
// callers can write `return fail(...)`. Where the status is already chosen, it is called only for
// the message.
int fail(const std::string& message) {
    std::fprintf(stderr, "filterhost: %s\n", message.c_str());
    return exit_failure;
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Everything taken from the command line. Zero sizes mean "not given": run_filter fills max_w and
// max_h later, and zero input sizes fall back to the built-in picture's size or the .yc file name.
struct Options {
    std::string plugin;
    std::string input, output, path, ini, screenshot;
    int input_w = 0, input_h = 0;
    int target_w = 0, target_h = 0;
    int max_w = 0, max_h = 0;  // 0: chosen from the frames
    int threads = -1;          // -1: all cores
    int frames = 1;
    bool frames_given = false;
    int first_frame = 0;
    int output_bits = 0;  // 0: as the input
    std::string output_chroma;  // y4m output's chroma sampling; empty: as the input
    bool show_saves = false;
};

// A size option: "WxH" with both in 1..limit.
bool size_option(const cxxopts::ParseResult& r, const char* name, int& w, int& h, std::string& error) {
    // An absent option leaves w and h untouched and is not an error.
    if (!r.count(name)) return true;
    const std::string text = r[name].as<std::string>();
    // Only the absolute limit is checked here; the per-run limit, which depends on --max-size, is
    // applied later by frame_fits.
    if (!parse_size(text, w, h)) {
        error = "--" + std::string(name) + " " + text + ": expected WIDTHxHEIGHT with both at least 1";
        return false;
    }
    if (w > hard_size_limit || h > hard_size_limit) {
        error = "--" + std::string(name) + " " + text + " is beyond the largest frame " +
                size_text(hard_size_limit, hard_size_limit);
        return false;
    }
    return true;
}

// Two buffers of --max-size must fit in memory: at most 2^28 pixels each
// (1.5 GiB), whatever the sides.
bool max_area_ok(const Options& o, std::string& error) {
    // Multiplied in long long because 65536 x 65536 overflows int. For example, 16384x16384 is
    // exactly 2^28 and passes, while 16385x16384 fails.
    if (static_cast<long long>(o.max_w) * o.max_h <= (1LL << 28)) return true;
    error = "--max-size " + size_text(o.max_w, o.max_h) + " is too large (at most 268435456 pixels)";
    return false;
}

// A decimal whole number within [low, high]. An absent option keeps the default already in
// `value`.
bool int_option(const cxxopts::ParseResult& r, const char* name, int low, int high, int& value, std::string& error) {
    if (!r.count(name)) return true;
    const std::string text = r[name].as<std::string>();
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Text such as "4x" leaves *end on the 'x' and is refused. Empty text is checked explicitly
    // because strtol would return 0 with *end already NUL, and 0 is allowed for --threads and
    // --frame-number. An out-of-range long fails the bounds.
    if (text.empty() || *end != '\0' || v < low || v > high) {
        error = "--" + std::string(name) + " " + text + ": expected a whole number from " + std::to_string(low) +
                " to " + std::to_string(high);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Validates every option before any file is opened and leaves one message in `error` on failure.
// --help and --list-paths print and end the process directly.
bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    cxxopts::Options parser("filterhost", "Runs a filter plug-in on frames, as the editor does.");
    parser.add_options()
        ("plugin", "plug-in file, or a bare name beside filterhost", cxxopts::value<std::string>())
        ("input", "input frame(s): .yc, .y4m, .png, or - for a y4m stream on stdin", cxxopts::value<std::string>())
        ("input-size", "size of a .yc input or of the built-in picture, WxH", cxxopts::value<std::string>())
        ("size", "target size (the X and Y trackbars), WxH", cxxopts::value<std::string>())
        ("output", "output file: .yc, .y4m, .png, or - for a y4m stream on stdout", cxxopts::value<std::string>())
        ("output-bits", "bits per sample: 8 or 16 for .png, 8, 9, 10, 12, 14 or 16 for .y4m output",
         cxxopts::value<std::string>())
        ("output-chroma", "chroma of .y4m output: 420, 422, 444 or mono (default: as a y4m input, else 444)",
         cxxopts::value<std::string>())
        ("path", "processing path: " + path_names(", "), cxxopts::value<std::string>())
        ("list-paths", "list the processing paths: name, button, processor feature, runs here")
        ("threads", "worker threads of exec_multi_thread_func; 0: none", cxxopts::value<std::string>())
        ("frames", "frames to run on a still input", cxxopts::value<std::string>())
        ("frame-number", "number of the first frame", cxxopts::value<std::string>())
        ("max-size", "the host's largest frame, WxH", cxxopts::value<std::string>())
        ("ini", "the host's configuration file (default: beside the plug-in); sincscale keeps its path there as "
                "simd, and its typed-size boxes, not the size of the run, as width and height",
         cxxopts::value<std::string>())
        ("show-saves", "print each setting the plug-in saves, on stderr")
        ("screenshot", "save the settings window as PNG (Windows build)", cxxopts::value<std::string>())
        ("help", "this text");
    // The first bare argument is the plug-in.
    parser.parse_positional({"plugin"});
    parser.custom_help("PLUGIN --size WxH [options]");
    parser.positional_help("");
    cxxopts::ParseResult r;
    try {
        // cxxopts throws on an unknown option or a missing value; the exception text becomes the
        // error.
        r = parser.parse(argc, argv);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    if (r.count("help")) {
        std::printf("%s\n%s", parser.help().c_str(), subdrop_mode_help());
        std::exit(0);
    }
    // Bare arguments beyond the plug-in land here.
    if (!r.unmatched().empty()) {
        error = "unexpected argument " + r.unmatched().front();
        return false;
    }
    // Checked before the plug-in and --size requirements, so listing needs neither.
    if (r.count("list-paths")) {
        list_paths();
        std::exit(0);
    }
    if (!r.count("plugin")) {
        error = "no plug-in given (filterhost PLUGIN --size WxH [options]; --help lists them)";
        return false;
    }
    o.plugin = r["plugin"].as<std::string>();
    if (!r.count("size")) {
        error = "no target size given (--size WxH)";
        return false;
    }
    // Copies a string option only when it was given; otherwise the empty default stays.
    auto text = [&](const char* name, std::string& value) {
        if (r.count(name)) value = r[name].as<std::string>();
    };
    text("input", o.input);
    text("output", o.output);
    text("path", o.path);
    text("ini", o.ini);
    text("screenshot", o.screenshot);
    text("output-chroma", o.output_chroma);
    // Short-circuit order makes the first bad option the one reported. max_area_ok runs only after
    // --max-size has been parsed into o.
    if (!size_option(r, "size", o.target_w, o.target_h, error) ||
        !size_option(r, "input-size", o.input_w, o.input_h, error) ||
        !size_option(r, "max-size", o.max_w, o.max_h, error) || !max_area_ok(o, error) ||
        !int_option(r, "threads", 0, 256, o.threads, error) || !int_option(r, "frames", 1, 1000000, o.frames, error) ||
        !int_option(r, "frame-number", 0, 1 << 30, o.first_frame, error) ||
        !int_option(r, "output-bits", 8, 16, o.output_bits, error))
        return false;
    // int_option admitted every value from 8 to 16; this narrows them to the listed depths, so for
    // example 11 passes there but fails here.
    if (o.output_bits != 0 && !is_y4m_sample_bits(o.output_bits)) {
        error = "--output-bits must be 8, 9, 10, 12, 14 or 16 (8 or 16 for .png)";
        return false;
    }
    Y4mChroma chroma;
    if (!o.output_chroma.empty() && !parse_y4m_chroma(o.output_chroma, chroma)) {
        error = "--output-chroma " + o.output_chroma + ": expected 420, 422, 444 or mono";
        return false;
    }
    // With no --output the format stays y4m, so the PNG depth check cannot fire, and
    // --output-chroma is still refused by the check after this one.
    FrameFormat output_format = FrameFormat::y4m;
    if (!o.output.empty() && !frame_format_of(o.output, output_format, error)) return false;
    if (!o.output_chroma.empty() && (o.output.empty() || output_format != FrameFormat::y4m)) {
        error = "--output-chroma applies to .y4m output only";
        return false;
    }
    // For example, --output x.png --output-bits 10 stops here, because a .png holds only 8 or 16
    // bits.
    if (output_format == FrameFormat::png && o.output_bits != 0 && o.output_bits != 8 && o.output_bits != 16) {
        error = "--output-bits " + std::to_string(o.output_bits) + ": a .png has 8 or 16 bits per sample";
        return false;
    }
    o.frames_given = r.count("frames") != 0;
    o.show_saves = r.count("show-saves") != 0;
    if (!o.path.empty() && path_named(o.path) == nullptr) {
        error = "unknown --path " + o.path + " (" + path_names(", ") + ")";
        return false;
    }
    // "-" means stdout. Refusing a terminal keeps binary frames off the screen.
    if (o.output == "-" && isatty(fileno(stdout))) {
        error = "--output - writes a binary y4m stream: send it to a pipe or a file, not to the terminal";
        return false;
    }
    return true;
}

// Whether a frame of w x h is within the host's largest frame (--max-size,
// or 8192x8192); checked before anything of that size is allocated.
bool frame_fits(const Options& o, int w, int h, std::string& error) {
    // A zero means --max-size was not given, so the 8192 default applies on that axis.
    const int limit_w = o.max_w != 0 ? o.max_w : default_size_limit;
    const int limit_h = o.max_h != 0 ? o.max_h : default_size_limit;
    if (w <= limit_w && h <= limit_h) return true;
    // The message names the absolute limit when no --max-size could admit the frame. Otherwise it
    // names the limit in force: for example, 9000x100 without --max-size reports 8192x8192
    // "(--max-size raises it)".
    const bool beyond_all = w > hard_size_limit || h > hard_size_limit;
    error = "a frame of " + size_text(w, h) + " is beyond the maximum " +
            (beyond_all ? size_text(hard_size_limit, hard_size_limit) + " of filterhost"
                        : size_text(limit_w, limit_h) + (o.max_w != 0 ? " of --max-size" : " (--max-size raises it)"));
    return false;
}

// Where frames come from: one still picture run `frames` times, or a y4m
// stream read to its end.
struct FrameSource {
    // Holds the picture of a still input; a stream input reads into a separate image on each
    // frame.
    YcImage still;
    std::unique_ptr<Y4mReader> stream;
    int w = 0, h = 0, bits = 8;

    // Sets w, h and bits from the chosen input. A y4m stream is only opened here, with no frame
    // read yet; its size is checked afterwards by run_filter through frame_fits.
    bool open(const Options& o, std::string& error) {
        if (o.input.empty()) {
            // The built-in picture, 1920x1080 unless --input-size asks otherwise.
            const int pw = o.input_w != 0 ? o.input_w : 1920;
            const int ph = o.input_w != 0 ? o.input_h : 1080;
            if (!frame_fits(o, pw, ph, error)) return false;
            // The built-in picture leaves bits at 8.
            still = make_test_picture(pw, ph);
        } else {
            FrameFormat format;
            if (!frame_format_of(o.input, format, error)) return false;
            if (format == FrameFormat::y4m) {
                stream = std::make_unique<Y4mReader>();
                if (!stream->open(o.input, error)) return false;
                w = stream->width;
                h = stream->height;
                bits = stream->format.bits;
                return true;
            }
            if (format == FrameFormat::png) {
                // read_png calls `fits` with the size from the file, so an oversized PNG is
                // refused before its pixels are read into `still`.
                const auto fits = [&](int pw, int ph, std::string& e) { return frame_fits(o, pw, ph, e); };
                if (!read_png(o.input, still, bits, fits, error)) return false;
            } else {
                int iw = o.input_w, ih = o.input_h;
                // --input-size wins. Without it, the size must come from a NAME.WxH.yc file name.
                if (iw == 0 && !size_from_yc_name(o.input, iw, ih)) {
                    error = "the size of " + o.input + " is unknown: give --input-size WxH or name it NAME.WxH.yc";
                    return false;
                }
                if (!frame_fits(o, iw, ih, error)) return false;
                if (!read_yc(o.input, iw, ih, still, error)) return false;
            }
        }
        // Only still inputs reach this point; the stream branch returned earlier with its own
        // size.
        w = still.w;
        h = still.h;
        return true;
    }
};

// Writes output frames: every frame of a stream to .yc or .y4m, the last one
// to .png (and of a still input, the last run).
struct FrameSink {
    std::string path;
    FrameFormat format = FrameFormat::png;
    int bits = 8;
    std::unique_ptr<Y4mWriter> y4m;
    std::FILE* raw = nullptr;
    bool created = false;  // a file of ours that a failed run removes

    // With no --output nothing is opened, and write and finish then do nothing and succeed.
    // `stream` is the y4m input, or null for a still.
    bool open(const Options& o, const FrameSource& source, const Y4mReader* stream, std::string& error) {
        path = o.output;
        if (path.empty()) return true;
        if (!frame_format_of(path, format, error)) return false;
        // The output depth defaults to the input's, so a 10-bit y4m input written to .y4m stays
        // 10-bit.
        bits = o.output_bits != 0 ? o.output_bits : source.bits;
        // PNG has only 8 or 16 bits, so any other depth, such as 10 or 12, is written as 16.
        if (format == FrameFormat::png && bits != 8) bits = 16;  // a 10-bit input gives 16-bit PNG
        if (format == FrameFormat::y4m) {
            // As the input stream: its chroma (and 4:2:0 siting tag) and sample size.
            Y4mFormat y4m_format;
            if (stream != nullptr) y4m_format = stream->format;
            else y4m_format.chroma = Y4mChroma::c444;
            y4m_format.bits = bits;
            // parse_options already validated this text, so the result is not checked again.
            if (!o.output_chroma.empty()) parse_y4m_chroma(o.output_chroma, y4m_format.chroma);
            if (y4m_format.chroma == Y4mChroma::mono && bits == 14) {
                error = "y4m mono has no 14-bit form (9, 10, 12 or 16 bits): give --output-bits";
                return false;
            }
            y4m = std::make_unique<Y4mWriter>();
            const bool ok =
                y4m->open(path, o.target_w, o.target_h, y4m_format, stream ? stream->tags : Y4mTags{}, error);
            // Set from the writer even when open failed, so discard removes only a file the writer
            // itself made.
            created = y4m->owns_file();
            return ok;
        }
        // .yc frames are written raw, one after another. A PNG is written whole in finish, so
        // nothing is opened for it now.
        if (format == FrameFormat::yc) {
            raw = std::fopen(path.c_str(), "wb");
            if (raw == nullptr) {
                error = "cannot create " + path + ": " + std::strerror(errno);
                return false;
            }
            created = true;
        }
        return true;
    }

    // Appends one frame to a y4m or .yc output. With a PNG output or none, it does nothing and
    // succeeds.
    bool write(const YcImage& image, std::string& error) {
        if (y4m) return y4m->write_frame(image, error);
        if (raw != nullptr && !write_yc(raw, image)) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Closes a stream output and reports a failed close. For a PNG, it writes `last` now, so the
    // PNG holds only the final frame.
    bool finish(const YcImage& last, std::string& error) {
        if (path.empty()) return true;
        if (y4m) return y4m->close(error);
        if (raw != nullptr) {
            // fclose flushes buffered frames, so some write errors can surface only here.
            const bool ok = std::fclose(raw) == 0;
            raw = nullptr;
            if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
            return ok;
        }
        return write_png(path, last, bits, error);
    }

    // After a failed run: no output file that looks like a result.
    void discard() {
        if (y4m) {
            std::string ignored;
            // The close result does not matter: the run has already failed.
            y4m->close(ignored);
        }
        if (raw != nullptr) std::fclose(raw);
        raw = nullptr;
        // Removed only after closing, so no partial result remains under the output name.
        if (created) std::remove(path.c_str());
        created = false;
    }

    // Closes a .yc file left open when neither finish nor discard ran.
    ~FrameSink() {
        if (raw != nullptr) std::fclose(raw);
    }
};

// The frame loop, run on the filtering thread.
struct FrameRun {
    // The references point to run_filter's locals, which outlive the run because the filtering
    // thread is joined before run_filter continues.
    HostRuntime& rt;
    const Options& o;
    FrameSource& source;
    FrameSink& sink;
    GuardedBuffers& frames;
    // Milliseconds spent in func_proc for each frame, kept for the median.
    std::vector<double> ms;
    std::string error;
    int frames_done = 0;

    // Returns 0, or exit_failure with `error` set. Each frame is copied into buffer 0, passed to
    // func_proc, checked, and copied out.
    int run() {
        const char* const names[2] = {"ycp_edit", "ycp_temp"};
        // Progress is shown only for a stream input and only when stderr is a terminal, so
        // redirected logs get no carriage-return lines.
        const bool progress = source.stream && isatty(fileno(stderr));
        const auto started = std::chrono::steady_clock::now();
        auto last_report = started;
        // Only y4m and .yc sinks take every frame; a PNG output, or none, gets only the final
        // result in finish.
        const bool stream_out = sink.y4m != nullptr || sink.raw != nullptr;
        // For a still input, `input` keeps the same picture on every run.
        YcImage input = source.still;
        YcImage output;
        output.resize(o.target_w, o.target_h);
        // Both buffers may hold the source or the result anywhere in the
        // larger of the two on each axis.
        FrameRegion picture;
        picture.w = std::max(source.w, o.target_w);
        picture.h = std::max(source.h, o.target_h);
        const FrameRegion writable[2] = {picture, picture};

        for (int i = 0;; ++i) {
            if (source.stream) {
                // A false return with an empty error is the end of the stream; with an error set,
                // it is a failed read.
                if (!source.stream->read_frame(input, error)) {
                    if (!error.empty()) return exit_failure;
                    break;
                }
            } else if (i >= o.frames) {
                break;
            }
            PIXEL_YC* edit = frames.buffer(0);
            // Rows are copied one at a time because the host buffers have a stride of max_w
            // pixels. For example, a 1920-wide row sits in a 1984-wide buffer with 64 pixels after
            // it.
            for (int y = 0; y < input.h; ++y)
                std::memcpy(edit + static_cast<std::size_t>(y) * frames.max_w(), &input.pixels[static_cast<std::size_t>(y) * input.w],
                            static_cast<std::size_t>(input.w) * sizeof(PIXEL_YC));

            FILTER_PROC_INFO fpi{};
            fpi.ycp_edit = edit;
            fpi.ycp_temp = frames.buffer(1);
            fpi.w = input.w;
            fpi.h = input.h;
            fpi.max_w = frames.max_w();
            fpi.max_h = frames.max_h();
            // With --frame-number 10 and --frames 3, the frames are 10, 11 and 12, and frame_n is
            // 13. A stream's length is unknown, so its frame_n is always the current frame plus
            // one.
            fpi.frame = o.first_frame + i;
            fpi.frame_n = source.stream ? fpi.frame + 1 : o.first_frame + o.frames;
            fpi.org_w = input.w;
            fpi.org_h = input.h;
            fpi.editp = rt.editp;
            fpi.yc_size = static_cast<int>(sizeof(PIXEL_YC));
            // The stride in bytes, matching the row copies above.
            fpi.line_size = frames.max_w() * static_cast<int>(sizeof(PIXEL_YC));

            // The window thread may install another procedure at any time.
            const FuncProc proc = __atomic_load_n(&rt.filter.func_proc, __ATOMIC_ACQUIRE);
            if (proc == nullptr) {
                error = "the plug-in has no func_proc";
                return exit_failure;
            }
            // The time per frame is the plug-in's: the workers that fell
            // asleep while this thread prepared the frame are woken first.
            if (rt.pool != nullptr) rt.pool->wake_workers();
            const auto t0 = std::chrono::steady_clock::now();
            const BOOL ok = host_call(proc, &rt.filter, &fpi);
            const auto t1 = std::chrono::steady_clock::now();
            // Only the call itself is timed; the checks and copies that follow are not.
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

            const std::string at = "frame " + std::to_string(fpi.frame) + ": ";
            // The buffers are checked before `ok`, so damage is reported even when func_proc also
            // returns failure.
            if (!frames.check(writable, names, error)) {
                error = at + error;
                return exit_failure;
            }
            if (!ok) {
                error = at + "func_proc reported failure";
                return exit_failure;
            }
            // The plug-in may point ycp_edit at ycp_temp to return its result there; any other
            // pointer is refused before anything is read through it.
            if (fpi.ycp_edit != frames.buffer(0) && fpi.ycp_edit != frames.buffer(1)) {
                error = at + "func_proc left ycp_edit pointing outside the host's buffers";
                return exit_failure;
            }
            // The target size reaches the plug-in only through the X and Y trackbars, so this
            // check confirms the plug-in produced that size.
            if (fpi.w != o.target_w || fpi.h != o.target_h) {
                error = at + "the result is " + size_text(fpi.w, fpi.h) + ", not the " +
                        size_text(o.target_w, o.target_h) + " asked for";
                return exit_failure;
            }
            // Copied out with the same stride; output was sized to the target, so each row is
            // fpi.w pixels.
            for (int y = 0; y < fpi.h; ++y)
                std::memcpy(&output.pixels[static_cast<std::size_t>(y) * output.w],
                            fpi.ycp_edit + static_cast<std::size_t>(y) * frames.max_w(),
                            static_cast<std::size_t>(output.w) * sizeof(PIXEL_YC));
            // Stream frames are written as they are produced; a still input is written once, after
            // the loop.
            if (source.stream && stream_out && !sink.write(output, error)) return exit_failure;
            ++frames_done;

            if (progress) {
                const auto now = std::chrono::steady_clock::now();
                // At most one report per half second; the leading \r overwrites the same terminal
                // line.
                if (now - last_report > std::chrono::milliseconds(500)) {
                    last_report = now;
                    const double s = std::chrono::duration<double>(now - started).count();
                    std::fprintf(stderr, "\rfilterhost: %d frames, %.1f frames/s ", frames_done, frames_done / s);
                }
            }
        }
        // Ends the progress line so later messages start on a fresh line.
        if (progress) std::fprintf(stderr, "\n");
        // Only an empty stream reaches this point with no frames, since --frames is at least 1.
        if (frames_done == 0) {
            error = "the input has no frames";
            return exit_failure;
        }
        // A still input's .yc or .y4m output gets only the result of the last run.
        if (!source.stream && stream_out && !sink.write(output, error)) return exit_failure;
        if (!sink.finish(output, error)) return exit_failure;
        return 0;
    }
};

// Which path ran and where the choice came from: --path, the "simd" the
// plug-in read from the configuration file (a path this processor lacks, or
// a number that names none, leaves the plain path installed), or the plug-in's
// default when the file has none. Empty for plug-ins without paths.
std::string path_report(const HostRuntime& rt, const Options& o, const std::string& ini_path) {
    // --path wins over any stored setting.
    if (!o.path.empty()) return "path: " + o.path + " (from --path)";
    if (!rt.simd_read) return std::string();
    const char* plain = path_descriptions[SIMD_PATH_PLAIN].name;
    const int simd = rt.simd_value;
    const std::string setting = "simd=" + std::to_string(simd);
    if (!rt.simd_stored) {
        // Without a stored value, simd_value is the plug-in's default; a default outside the table
        // still reports the plain path.
        const bool known = simd >= 0 && simd < simd_path_count;
        return "path: " + std::string(known ? path_descriptions[simd].name : plain) + " (default: " + ini_path +
               " holds no simd; --path chooses one)";
    }
    // A stored value outside 0 to simd_path_count - 1, such as simd=99, names no path.
    if (simd < 0 || simd >= simd_path_count)
        return "path: " + std::string(plain) + " (" + setting + " in " + ini_path + " names no path)";
    const PathDescription& stored = path_descriptions[simd];
    if (!processor_has(stored.feature))
        return "path: " + std::string(plain) + " (" + ini_path + " names " + stored.name + ", " + setting +
               ", which this processor lacks)";
    return "path: " + std::string(stored.name) + " (from " + ini_path + ", " + setting + ")";
}

// Takes the vector by value, so sorting leaves the caller's times in order. An even count averages
// the two middle values: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. It is called only after a
// successful run, which times at least one frame, so v is not empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Opens the input, sets the size limits, buffers, output and configuration, then calls the plug-in
// in the editor's order, with the frames on their own thread, and tears down. Once the output is
// open, every failure removes it through discard.
int run_filter(HostRuntime& rt, Options& o) {
    std::string error;
    FrameSource source;
    if (!source.open(o, error)) return fail(error);

    // The host's limits: asked for, or the frames in use plus a margin.
    const int need_w = std::max(source.w, o.target_w);
    const int need_h = std::max(source.h, o.target_h);
    // The larger size on each axis: for example, a 1920x1080 input scaled to 1280x720 needs
    // 1920x1080.
    if (!frame_fits(o, need_w, need_h, error)) return fail(error);
    // A run whose frames go nowhere, that times nothing and keeps no
    // settings of its own choosing would only look like a success.
    if (o.output.empty() && !o.frames_given && o.screenshot.empty() && o.ini.empty() && !o.show_saves)
        return fail("nothing to do: give --output FILE for the result (or --frames N to time the plug-in)");
    if (o.max_w == 0) {
        // For example, 1920x1080 becomes 1984x1144. The cap keeps the chosen size within the
        // default limit that frame_fits already held the frames to.
        o.max_w = std::min(need_w + max_margin, default_size_limit);
        o.max_h = std::min(need_h + max_margin, default_size_limit);
    }
    rt.max_w = o.max_w;
    rt.max_h = o.max_h;
    // track[0] and track[1] receive the target width and height below.
    if (rt.filter.track_n < 2) return fail("the plug-in has no X and Y trackbars to set the size with");

    GuardedBuffers frames;
    // Allocated before the sink opens, so a failed allocation leaves no output file behind.
    if (!frames.allocate(o.max_w, o.max_h, 0, error)) return fail(error);
    FrameSink sink;
    if (!sink.open(o, source, source.stream.get(), error)) return fail(error);

    // By default NAME.ini beside the plug-in NAME.so or NAME.auf.
    std::string ini_path = o.ini;
    if (ini_path.empty()) {
        const auto slash = rt.plugin_path.find_last_of("/\\");
        const auto dot = rt.plugin_path.rfind('.');
        // A dot counts as an extension only after the last separator: "a/b.so" gives "a/b.ini",
        // but "dir.v2/plug" gives "dir.v2/plug.ini".
        const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        ini_path = (has_extension ? rt.plugin_path.substr(0, dot) : rt.plugin_path) + ".ini";
    }
    if (!rt.ini.open(ini_path, error)) {
        // The output is already open, so it must be removed.
        sink.discard();
        return fail(error);
    }
    // By default, one worker per hardware thread, or 1 when the count is reported as 0; --threads
    // 0 gives none.
    set_worker_threads(rt, o.threads >= 0 ? o.threads
                                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));

    rt.show_saves = o.show_saves;
    // Static, so the pointer stays valid for the whole process.
    static char edit_handle_token;  // the editp the plug-in sees, never dereferenced
    rt.editp = &edit_handle_token;
    // The run's size is placed on the trackbars before func_init and the window see them.
    rt.track[0] = o.target_w;
    rt.track[1] = o.target_h;

    // Start, window, path, frames, window end, exit: the editor's order.
    if (rt.filter.func_init != nullptr && !host_call(rt.filter.func_init, &rt.filter)) {
        sink.discard();
        // A plug-in may fail because its settings could not be saved.
        const std::string ini_error = rt.ini.save_error();
        return fail(ini_error.empty() ? "func_init failed" : ini_error);
    }
    int status = 0;
    bool window = false;
    if (has_window_proc(rt)) {
        if (!create_filter_window(rt, error)) {
            status = fail(error);
        } else {
            window = true;
            send_filter_message(rt, WM_FILTER_INIT, 0, 0);
            // The window's first update comes right after WM_FILTER_INIT, before any path button
            // is clicked.
            if (rt.on_window_update != nullptr) rt.on_window_update(rt, &rt.filter);
        }
    } else if (!o.path.empty() || !o.screenshot.empty()) {
        status = fail("the plug-in has no settings window: --path and --screenshot cannot be used");
    }
    if (status == 0 && !o.path.empty()) {
        const PathDescription* button = path_named(o.path);
        // A disabled button gives exit status 3, and no frames run.
        if (!button_enabled(rt, button->command_id, button->feature)) {
            std::fprintf(stderr, "filterhost: path %s is not available here (its button is disabled)\n",
                         button->name);
            status = exit_path_unavailable;
        } else {
            click_button(rt, button->command_id);
        }
    }
    // Taken after the path click, so the image shows the chosen path.
    if (status == 0 && !o.screenshot.empty() && !save_screenshot(rt, o.screenshot, error)) status = fail(error);

    // Built outside the branch below so its counts remain for the timing report.
    FrameRun run{rt, o, source, sink, frames, {}, {}, 0};
    if (status == 0) {
        // Frames run on a filtering thread of their own, as in the editor.
        std::thread filtering([&] {
            // The precision setting is per thread, so the filtering thread repeats what main did.
            use_host_x87_precision();
            try {
                status = run.run();
            } catch (const std::bad_alloc&) {
                run.error = "out of memory";
                status = exit_failure;
            }
        });
        // Joined at once, so `status`, written on the filtering thread, is read only after the
        // join.
        filtering.join();
        // Printed here; `status` already holds the failure code.
        if (status != 0) fail(run.error);
    }

    // The window is closed before func_exit, following the editor's order.
    if (window) {
        send_filter_message(rt, WM_FILTER_EXIT, 0, 0);
        destroy_filter_window(rt);
    }
    // A func_exit failure is reported only when nothing failed earlier; an earlier error stays the
    // one reported.
    if (rt.filter.func_exit != nullptr && !host_call(rt.filter.func_exit, &rt.filter) && status == 0)
        status = fail("func_exit failed");
    // The workers are released only after the plug-in's last call.
    rt.pool.reset();
    // A failed save turns an otherwise successful run into a failure, because settings the plug-in
    // stored were not kept.
    if (status == 0 && !rt.ini.save_error().empty()) status = fail(rt.ini.save_error());
    if (status != 0) sink.discard();
    if (status == 0) {
        const std::string path_line = path_report(rt, o, ini_path);
        if (!path_line.empty()) std::fprintf(stderr, "filterhost: %s\n", path_line.c_str());
    }
    // Timing is printed only when --frames was given or a stream ran; a single default still run
    // prints none.
    if (status == 0 && (o.frames_given || source.stream))
        std::fprintf(stderr, "filterhost: %d frames, median %.3f ms per frame\n", run.frames_done, median(run.ms));
    return status;
}

}  // namespace

// The try block also covers setup, so running out of memory anywhere in main ends with a message
// and status 1.
int main(int argc, char** argv) try {
    use_host_x87_precision();
    HostRuntime& rt = host_runtime();
    // A first argument that does not start with '-' is loaded as the plug-in before options are
    // parsed, because the plug-in decides which mode runs.
    if (argc >= 2 && argv[1][0] != '-') {
        // The plug-in decides the mode: subdrop has no func_proc.
        std::string error;
        if (!load_plugin(rt, argv[1], error)) return fail(error);
        if (rt.filter.func_proc == nullptr || (argc >= 3 && is_subdrop_option(argv[2])))
            return run_subdrop_mode(rt, argc, argv);
    }
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) return fail(error);
    // Without a plug-in loaded by the step above, for example when an option comes first, the run
    // stops here.
    if (rt.table == nullptr) return fail("the plug-in must be the first argument");
    return run_filter(rt, options);
} catch (const std::bad_alloc&) {
    return fail("out of memory");
}
