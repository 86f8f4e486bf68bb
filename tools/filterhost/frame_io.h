// Reading and writing frames: raw .yc, YUV4MPEG2 streams and PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "tools/filterhost/yc_image.h"

enum class FrameFormat { yc, y4m, png };

// The format named by a file's extension ("-" is a y4m stream); false with
// one line in `error` for an unknown extension.
bool frame_format_of(const std::string& path, FrameFormat& format, std::string& error);

// "W" "x" "H" with both positive; false otherwise.
bool parse_size(const std::string& text, int& w, int& h);
// The size in a NAME.WxH.yc file name.
bool size_from_yc_name(const std::string& path, int& w, int& h);

// A raw frame: little-endian int16 y, cb, cr per pixel, packed rows, no header.
bool read_yc(const std::string& path, int w, int h, YcImage& image, std::string& error);
bool write_yc(std::FILE* out, const YcImage& image);

// Whether a frame of w x h may be read; false with one line in `error`.
using FrameSizeCheck = std::function<bool(int w, int h, std::string& error)>;

// 8- or 16-bit RGB PNG. The Windows build writes PNG but cannot read it.
// Pictures that `fits` refuses are not read beyond their header.
bool read_png(const std::string& path, YcImage& image, int& bits, const FrameSizeCheck& fits, std::string& error);
bool write_png(const std::string& path, const YcImage& image, int bits, std::string& error);
// Packed R, G, B samples of 0..255 or 0..65535, rows of w pixels.
bool write_png_rgb(const std::string& path, int w, int h, int bits, const std::vector<std::uint16_t>& rgb,
                   std::string& error);

// What a YUV4MPEG2 stream header says beyond size and sampling, kept from
// input to output.
struct Y4mTags {
    int rate_num = 25, rate_den = 1;  // F, frames per second as a fraction
    char interlace = 'p';             // I: p, t, b, m (mixed) or ? (unknown)
    Y4mRange range = Y4mRange::unstated;  // XCOLORRANGE
};

// The planes of a YUV4MPEG2 stream: chroma sampling and sample size, as the
// header's C tag names them in the forms ffmpeg writes: 420jpeg, 420mpeg2,
// 420paldv, 420, 422, 444 and mono at 8 bits, 420pN, 422pN and 444pN at
// N = 9, 10, 12, 14 or 16 bits and monoN at 9, 10, 12 or 16 (two bytes per
// sample, little-endian).
enum class Y4mChroma { c420, c422, c444, mono };
struct Y4mFormat {
    Y4mChroma chroma = Y4mChroma::c444;
    int bits = 8;
    // The 8-bit 4:2:0 tag's siting, kept from input to output ("420jpeg",
    // "420mpeg2", "420paldv" or "420"); the samples are treated alike.
    std::string siting = "420jpeg";
};
// Parses a C tag's value ("420p10"); false for anything else.
bool parse_y4m_colour(const std::string& value, Y4mFormat& format);
// The C tag's value of a format ("420jpeg", "444p16", "mono10").
std::string y4m_colour_name(const Y4mFormat& format);
// Parses an --output-chroma value: 420, 422, 444 or mono.
bool parse_y4m_chroma(const std::string& value, Y4mChroma& chroma);
// Whether a sample size is one of the y4m forms: 8, 9, 10, 12, 14 or 16.
bool is_y4m_sample_bits(int bits);

// A YUV4MPEG2 stream read frame by frame, in any of the forms above. 4:2:0
// and 4:2:2 chroma is repeated over the pixels each sample covers; mono
// gives grey (Cb = Cr = 0).
class Y4mReader {
public:
    Y4mReader() = default;
    Y4mReader(const Y4mReader&) = delete;
    Y4mReader& operator=(const Y4mReader&) = delete;
    ~Y4mReader();

    // Opens a file or "-" (stdin) and reads the stream header.
    bool open(const std::string& path, std::string& error);
    // The next frame; false at the end of the stream (error empty) or on
    // a short or corrupt frame (error set).
    bool read_frame(YcImage& image, std::string& error);

    int width = 0, height = 0;
    Y4mFormat format;
    Y4mTags tags;

private:
    bool read_line(std::string& line, bool& at_end, std::string& error);
    bool read_tag(char name, const std::string& value, std::string& colour, std::string& error);
    std::FILE* file_ = nullptr;
    bool own_ = false;
    std::string path_;
    long frames_read_ = 0;
    std::vector<unsigned char> plane_;
};

// A YUV4MPEG2 stream written frame by frame in any of the forms above, in
// the range the tags name (limited unless full). 4:2:0 and 4:2:2 chroma is
// the mean of the pixels each sample covers; mono drops Cb and Cr.
class Y4mWriter {
public:
    Y4mWriter() = default;
    Y4mWriter(const Y4mWriter&) = delete;
    Y4mWriter& operator=(const Y4mWriter&) = delete;
    ~Y4mWriter();

    bool open(const std::string& path, int w, int h, const Y4mFormat& format, const Y4mTags& tags,
              std::string& error);
    bool write_frame(const YcImage& image, std::string& error);
    bool close(std::string& error);
    // Whether open created a file (not stdout).
    bool owns_file() const { return own_; }

private:
    std::FILE* file_ = nullptr;
    bool own_ = false;
    int w_ = 0, h_ = 0;
    Y4mFormat format_;
    Y4mRange range_ = Y4mRange::unstated;
    std::vector<unsigned char> plane_;
};

// The size of a chroma plane of a w x h frame (0 x 0 for mono).
void y4m_chroma_size(Y4mChroma chroma, int w, int h, int& cw, int& ch);

// Binary mode for stdin/stdout where the C library distinguishes it.
void set_binary_mode(std::FILE* file);
