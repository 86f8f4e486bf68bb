/*
 * Reads and writes single frames as raw .yc files, PNG pictures (through yc_to_rgb and
 * write_png_rgb) and YUV4MPEG2 streams. Y4mReader::open reads and checks the stream header into
 * width, height, format and tags. read_frame then takes one FRAME line and its planes per call and
 * turns the samples into YC pixels, repeating subsampled chroma over the pixels each sample
 * covers. Y4mWriter::open writes a header from a size, format and tags, write_frame writes each
 * frame with chroma averaged, and close flushes. Each class reuses its plane_ buffer across frames
 * and owns its file only when the path is not "-".
 */
#include "tools/filterhost/frame_io.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Only the tail of s is lowered, and only for ASCII A to Z, so suffix must be given in lower case;
// "A.Y4M" matches ".y4m".
bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// A decimal number of at most 9 digits at text[pos]; advances pos.
bool parse_number(const std::string& text, std::size_t& pos, int& value) {
    std::size_t start = pos;
    long v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Checked before a digit is added, so a tenth digit fails; nine digits stay below
        // 1000000000, which fits in an int.
        if (pos - start >= 9) return false;
        v = v * 10 + (text[pos] - '0');
        ++pos;
    }
    // No digit at the start position is a failure; on a tenth digit pos has already moved past the
    // first nine.
    if (pos == start) return false;
    value = static_cast<int>(v);
    return true;
}

// The text for the current errno value, appended after a failed library call.
std::string system_error() { return std::strerror(errno); }

}  // namespace

// In binary mode the Windows C runtime does not translate CR LF or stop at a Ctrl-Z byte inside
// frame data; on other systems the call does nothing.
void set_binary_mode(std::FILE* file) {
#ifdef _WIN32
    _setmode(_fileno(file), _O_BINARY);
#else
    (void)file;
#endif
}

// Tried in this order: "-" or .y4m, then .yc, then .png; a path ending in a slash or backslash
// gets its own message that suggests a file inside that folder.
bool frame_format_of(const std::string& path, FrameFormat& format, std::string& error) {
    if (path == "-" || ends_with(path, ".y4m")) {
        format = FrameFormat::y4m;
    } else if (ends_with(path, ".yc")) {
        format = FrameFormat::yc;
    } else if (ends_with(path, ".png")) {
        format = FrameFormat::png;
    } else if (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
        error = path + " is a folder: name a file in it, such as " + path + "NAME.png (.yc, .y4m or .png)";
        return false;
    } else {
        error = "unknown file type of " + path + " (expected .yc, .y4m, .png or -)";
        return false;
    }
    return true;
}

// The whole text must be used: "640x480" gives 640 and 480, while "640x480p", "x480", "0x480" or a
// side of ten digits fail. w may already be written when false is returned.
bool parse_size(const std::string& text, int& w, int& h) {
    std::size_t pos = 0;
    if (!parse_number(text, pos, w)) return false;
    if (pos >= text.size() || (text[pos] != 'x' && text[pos] != 'X')) return false;
    ++pos;
    if (!parse_number(text, pos, h)) return false;
    return pos == text.size() && w > 0 && h > 0;
}

// The size text sits between the last dot of the stem and the suffix: "clip.1920x1080.yc" gives
// the stem "clip.1920x1080" and the text "1920x1080". A name with no dot before ".yc" fails.
bool size_from_yc_name(const std::string& path, int& w, int& h) {
    if (!ends_with(path, ".yc")) return false;
    const std::string stem = path.substr(0, path.size() - 3);
    const auto dot = stem.rfind('.');
    if (dot == std::string::npos) return false;
    return parse_size(stem.substr(dot + 1), w, h);
}

bool read_yc(const std::string& path, int w, int h, YcImage& image, std::string& error) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot open " + path + ": " + system_error();
        return false;
    }
    // The image is resized first, so count is w * h and the file must hold exactly six bytes per
    // pixel.
    image.resize(w, h);
    const std::size_t count = image.pixels.size();
    std::vector<unsigned char> bytes(count * 6);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
    // After a full read, one more byte is tried so that a longer file is refused too; the message
    // then says "more" instead of giving a count.
    const bool longer = got == bytes.size() && std::fgetc(in) != EOF;
    std::fclose(in);
    if (got != bytes.size() || longer) {
        error = path + " is not a " + std::to_string(w) + "x" + std::to_string(h) + " .yc frame (" +
                std::to_string(bytes.size()) + " bytes expected, " + (longer ? "more" : std::to_string(got)) +
                " found)";
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* b = &bytes[i * 6];
        // Low byte first; the bytes are joined as uint16 and then cast, so values of 0x8000 and
        // above become negative int16 values.
        image.pixels[i].y = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
        image.pixels[i].cb = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2] | b[3] << 8));
        image.pixels[i].cr = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[4] | b[5] << 8));
    }
    return true;
}

// Uses the same layout as read_yc. The whole frame is built in memory and handed to one fwrite,
// which reports success only when every byte was written.
bool write_yc(std::FILE* out, const YcImage& image) {
    std::vector<unsigned char> bytes(image.pixels.size() * 6);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const std::int16_t v[3] = {image.pixels[i].y, image.pixels[i].cb, image.pixels[i].cr};
        for (int c = 0; c < 3; ++c) {
            const auto u = static_cast<std::uint16_t>(v[c]);
            bytes[i * 6 + c * 2] = static_cast<unsigned char>(u & 0xFF);
            bytes[i * 6 + c * 2 + 1] = static_cast<unsigned char>(u >> 8);
        }
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

bool write_png(const std::string& path, const YcImage& image, int bits, std::string& error) {
    std::vector<std::uint16_t> rgb(image.pixels.size() * 3);
    // Any bits value other than 16 gives samples of 0..255, and bits is passed on to write_png_rgb
    // unchanged.
    const int max = bits == 16 ? 65535 : 255;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        int v[3];
        // yc_to_rgb fills three values for the given maximum, and they are stored in R, G, B order
        // in the packed rows.
        yc_to_rgb(image.pixels[i], max, v);
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<std::uint16_t>(v[c]);
    }
    return write_png_rgb(path, image.w, image.h, bits, rgb, error);
}

// ---- YUV4MPEG2 formats ----------------------------------------------------

bool is_y4m_sample_bits(int bits) {
    // The sample sizes a C tag may name after "p", with 8 as the size of the forms that have no
    // suffix.
    return bits == 8 || bits == 9 || bits == 10 || bits == 12 || bits == 14 || bits == 16;
}

bool parse_y4m_colour(const std::string& value, Y4mFormat& format) {
    // The exact 8-bit 4:2:0 names are tried first, and the matched text is kept as the siting, so
    // "420mpeg2" is written back as "420mpeg2".
    static const char* const sitings[] = {"420jpeg", "420mpeg2", "420paldv", "420"};
    for (const char* siting : sitings)
        if (value == siting) {
            format = Y4mFormat{Y4mChroma::c420, 8, siting};
            return true;
        }
    // "422", "444", "mono", each optionally followed by its sample size:
    // "p" and the bits for the first two, the bits alone for mono.
    static const std::pair<const char*, Y4mChroma> bases[] = {
        {"422", Y4mChroma::c422}, {"444", Y4mChroma::c444}, {"420", Y4mChroma::c420}, {"mono", Y4mChroma::mono}};
    for (const auto& [name, chroma] : bases) {
        const std::size_t n = std::strlen(name);
        // A prefix match: "444p10" matches "444", and "420p10" reaches the "420" entry because an
        // exact "420" already returned above.
        if (value.compare(0, n, name) != 0) continue;
        std::string rest = value.substr(n);
        if (rest.empty()) {
            if (chroma == Y4mChroma::c420) return false;  // the plain "420" is a siting above
            // The 8-bit 4:2:2, 4:4:4 and mono forms; the siting keeps its default and is not used
            // for them.
            format = Y4mFormat{chroma, 8, "420jpeg"};
            return true;
        }
        if (chroma != Y4mChroma::mono) {
            if (rest[0] != 'p') return false;
            rest.erase(0, 1);
        }
        std::size_t pos = 0;
        int bits = 0;
        // Sizes of more than two digits are refused before parsing, 8 is refused because the 8-bit
        // forms have no suffix, and mono14 is not one of the accepted names. For example "422p10"
        // leaves rest "10" and gives 10 bits, while "monop10" fails because parse_number finds no
        // digit.
        if (rest.size() > 2 || !parse_number(rest, pos, bits) || pos != rest.size() || bits == 8 ||
            !is_y4m_sample_bits(bits) || (chroma == Y4mChroma::mono && bits == 14))
            return false;
        format = Y4mFormat{chroma, bits, "420jpeg"};
        return true;
    }
    return false;
}

// The inverse of parse_y4m_colour: 8-bit 4:2:0 returns the stored siting, the other 8-bit forms
// return their bare name, and deeper forms add the size, so 4:2:2 at 10 bits gives "422p10".
std::string y4m_colour_name(const Y4mFormat& format) {
    if (format.bits == 8) {
        switch (format.chroma) {
            case Y4mChroma::c420: return format.siting;
            case Y4mChroma::c422: return "422";
            case Y4mChroma::c444: return "444";
            case Y4mChroma::mono: return "mono";
        }
    }
    const std::string bits = std::to_string(format.bits);
    switch (format.chroma) {
        case Y4mChroma::c420: return "420p" + bits;
        case Y4mChroma::c422: return "422p" + bits;
        case Y4mChroma::c444: return "444p" + bits;
        case Y4mChroma::mono: return "mono" + bits;
    }
    // Reached only for a chroma value outside the four enumerators.
    return "444";
}

bool parse_y4m_chroma(const std::string& value, Y4mChroma& chroma) {
    if (value == "420") {
        chroma = Y4mChroma::c420;
    } else if (value == "422") {
        chroma = Y4mChroma::c422;
    } else if (value == "444") {
        chroma = Y4mChroma::c444;
    } else if (value == "mono") {
        chroma = Y4mChroma::mono;
    } else {
        return false;
    }
    return true;
}

void y4m_chroma_size(Y4mChroma chroma, int w, int h, int& cw, int& ch) {
    // Halves round up, so an odd side keeps its last column or row: at 5x3, 4:2:0 gives 3x2, 4:2:2
    // gives 3x3, 4:4:4 gives 5x3 and mono gives 0x0.
    cw = chroma == Y4mChroma::c444 ? w : chroma == Y4mChroma::mono ? 0 : (w + 1) / 2;
    ch = chroma == Y4mChroma::c420 ? (h + 1) / 2 : chroma == Y4mChroma::mono ? 0 : h;
}

namespace {
// The pixels of a w x h frame that chroma sample (cx, cy) covers.
int chroma_step_x(Y4mChroma chroma) { return chroma == Y4mChroma::c420 || chroma == Y4mChroma::c422 ? 2 : 1; }
// Only 4:2:0 halves the rows; 4:2:2 halves the columns only, so its vertical step is 1.
int chroma_step_y(Y4mChroma chroma) { return chroma == Y4mChroma::c420 ? 2 : 1; }

// Mean of n YC values, rounded to nearest with halves up (n > 0).
int mean_rounded(long sum, long n) {
    // Doubling both parts adds exactly one half: sum 5 and n 2 give 12 / 4 = 3, and sum -5 and n 2
    // give -8 / 4 = -2, so halves round toward positive values.
    const long num = 2 * sum + n;
    const long den = 2 * n;
    long q = num / den;
    // C++ division truncates toward zero, so a negative quotient is stepped down: sum -3 and n 4
    // give -2 / 8 = 0, which becomes -1.
    if (num % den != 0 && num < 0) --q;  // floor
    return static_cast<int>(q);
}
}  // namespace

// ---- YUV4MPEG2 input ------------------------------------------------------

Y4mReader::~Y4mReader() {
    // Only a file that open created is closed; stdin is left open.
    if (own_ && file_ != nullptr) std::fclose(file_);
}

// Reads bytes up to an LF, which is not stored. At end of input with nothing read, at_end is set
// and true is returned. An end inside a line is an error, and a read error is reported before
// either case.
bool Y4mReader::read_line(std::string& line, bool& at_end, std::string& error) {
    line.clear();
    at_end = false;
    for (;;) {
        const int c = std::fgetc(file_);
        if (c == EOF) {
            if (std::ferror(file_)) {
                error = "cannot read " + path_ + ": " + system_error();
                return false;
            }
            at_end = line.empty();
            if (!at_end) error = path_ + ": the y4m stream ends inside a header line";
            return at_end;
        }
        if (c == '\n') return true;
        // The cap stops input that has no LF from growing the line without bound; 4096 bytes are
        // kept, and the next byte fails.
        if (line.size() >= 4096) {
            error = path_ + ": a y4m header line is too long (not a y4m stream?)";
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
}

bool Y4mReader::open(const std::string& path, std::string& error) {
    // path_ is the name used in every later message.
    path_ = path == "-" ? "standard input" : path;
    if (path == "-") {
        // stdin is not owned, so neither the destructor nor any later call closes it.
        file_ = stdin;
        set_binary_mode(stdin);
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            error = "cannot open " + path + ": " + system_error();
            return false;
        }
        own_ = true;
    }
    std::string line;
    bool at_end = false;
    if (!read_line(line, at_end, error)) return false;
    // Comparing ten characters also refuses a shorter line; at_end here means the input was empty.
    if (at_end || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
        error = path_ + " is not a YUV4MPEG2 stream";
        return false;
    }
    // The line has at least ten bytes here, so back() is valid; read_line dropped only the LF, so
    // a CR before it is still present.
    if (line.back() == '\r') {
        error = path_ + ": the header line ends in CR LF (a y4m header ends in LF alone)";
        return false;
    }
    // Only printable text is ever copied into the output or an error message.
    for (std::size_t i = 0; i < line.size(); ++i)
        if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7F) {
            error = path_ + ": the y4m header has a control byte (" + std::to_string(static_cast<unsigned char>(line[i])) +
                    ") at byte " + std::to_string(i + 1);
            return false;
        }
    // Used when the header has no C tag.
    std::string colour = "420jpeg";
    // Tags follow "YUV4MPEG2 ". Each space-separated word is a tag letter and its value, the empty
    // words left by repeated spaces are skipped, and a later tag with the same letter overwrites
    // an earlier one.
    std::size_t pos = 10;
    while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        const std::string tag = line.substr(pos, end - pos);
        pos = end + 1;
        if (!tag.empty() && !read_tag(tag[0], tag.substr(1), colour, error)) return false;
    }
    // A malformed W or H was set to 0 in read_tag, so a missing size and a bad size are both
    // reported here.
    if (width <= 0 || height <= 0) {
        error = path_ + ": the y4m header has no valid W and H";
        return false;
    }
    // The colour is parsed once, after every tag has been read, so the C tag may appear anywhere
    // in the header.
    if (!parse_y4m_colour(colour, format)) {
        error = path_ + ": unsupported y4m colour space C" + colour +
                " (4:2:0, 4:2:2, 4:4:4 or mono at 8, 9, 10, 12, 14 or 16 bits)";
        return false;
    }
    return true;
}

bool Y4mReader::read_tag(char name, const std::string& value, std::string& colour, std::string& error) {
    std::size_t p = 0;
    switch (name) {
        case 'W':
            // A bad W does not fail here; width becomes 0, and open reports it once all tags are
            // read.
            if (!parse_number(value, p, width) || p != value.size()) width = 0;
            return true;
        case 'H':
            if (!parse_number(value, p, height) || p != value.size()) height = 0;
            return true;
        case 'F':
            // Both parts must run from 1 to 999999999, with a ':' between them and nothing after;
            // p++ steps past the colon only when a byte is there.
            if (!parse_number(value, p, tags.rate_num) || p >= value.size() || value[p++] != ':' ||
                !parse_number(value, p, tags.rate_den) || p != value.size() || tags.rate_num == 0 ||
                tags.rate_den == 0) {
                error = path_ + ": the y4m frame rate F" + value + " is not N:D with both from 1 to 999999999";
                return false;
            }
            return true;
        case 'I':
            // Exactly one of the five flag letters; it is stored and later copied into the output
            // header.
            if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr) {
                error = path_ + ": the y4m interlace flag I" + value + " is none of Ip It Ib Im I?";
                return false;
            }
            tags.interlace = value[0];
            return true;
        case 'C':
            colour = value;
            return true;
        case 'X':
            if (value.compare(0, 11, "COLORRANGE=") != 0) return true;  // other extensions: dropped
            if (value == "COLORRANGE=FULL") {
                tags.range = Y4mRange::full;
            } else if (value == "COLORRANGE=LIMITED") {
                tags.range = Y4mRange::limited;
            } else {
                error = path_ + ": unknown y4m colour range X" + value + " (FULL or LIMITED)";
                return false;
            }
            return true;
        default:
            return true;  // A (aspect ratio) and tags of later versions: not needed
    }
}

bool Y4mReader::read_frame(YcImage& image, std::string& error) {
    // Cleared so that false with an empty error means the stream ended cleanly.
    error.clear();
    std::string line;
    bool at_end = false;
    if (!read_line(line, at_end, error)) return false;
    // A clean end: the input stops exactly where a FRAME line would begin.
    if (at_end) return false;
    // Only the start of the line is checked; any parameters after "FRAME" are ignored.
    if (line.compare(0, 5, "FRAME") != 0) {
        error = path_ + ": frame " + std::to_string(frames_read_) + " has no FRAME header";
        return false;
    }
    int cw = 0, ch = 0;
    y4m_chroma_size(format.chroma, width, height, cw, ch);
    // Samples deeper than 8 bits take two bytes each, low byte first.
    const std::size_t sample = format.bits > 8 ? 2 : 1;
    const std::size_t luma_bytes = static_cast<std::size_t>(width) * height * sample;
    const std::size_t chroma_bytes = static_cast<std::size_t>(cw) * ch * sample;
    // The Y plane, then Cb, then Cr, each chroma plane cw x ch. For example 8-bit 4:2:0 at 4x2
    // needs 8 + 2 * 2 = 12 bytes.
    plane_.resize(luma_bytes + 2 * chroma_bytes);
    // A partial frame is an error, not a clean end of the stream.
    if (std::fread(plane_.data(), 1, plane_.size(), file_) != plane_.size()) {
        error = path_ + ": frame " + std::to_string(frames_read_) + " is cut short";
        return false;
    }
    auto sample_at = [&](std::size_t offset, std::size_t index) -> int {
        const unsigned char* b = &plane_[offset + index * sample];
        return sample == 2 ? (b[0] | b[1] << 8) : b[0];
    };
    const int bits = format.bits;
    const int step_x = chroma_step_x(format.chroma), step_y = chroma_step_y(format.chroma);
    image.resize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            PIXEL_YC& p = image.at(x, y);
            p.y = y4m_luma_to_yc(sample_at(0, static_cast<std::size_t>(y) * width + x), bits, tags.range);
            if (format.chroma == Y4mChroma::mono) continue;  // grey: resize() left Cb and Cr at 0
            // Subsampled chroma: each sample stands for the pixels it covers.
            const std::size_t ci = static_cast<std::size_t>(y / step_y) * cw + x / step_x;
            p.cb = y4m_chroma_to_yc(sample_at(luma_bytes, ci), bits, tags.range);
            p.cr = y4m_chroma_to_yc(sample_at(luma_bytes + chroma_bytes, ci), bits, tags.range);
        }
    // Counted from 0 for messages, so the first frame is reported as "frame 0".
    ++frames_read_;
    return true;
}

// ---- YUV4MPEG2 output -----------------------------------------------------

Y4mWriter::~Y4mWriter() {
    // As in the reader, stdout is never closed here.
    if (own_ && file_ != nullptr) std::fclose(file_);
}

bool Y4mWriter::open(const std::string& path, int w, int h, const Y4mFormat& format, const Y4mTags& tags,
                     std::string& error) {
    if (path == "-") {
        file_ = stdout;
        set_binary_mode(stdout);
    } else {
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            error = "cannot create " + path + ": " + system_error();
            return false;
        }
        own_ = true;
    }
    // The size and format are kept for write_frame, which writes every frame at this size.
    w_ = w;
    h_ = h;
    format_ = format;
    range_ = tags.range;
    // Frame headers carry no interlace flags: a mixed stream's becomes unknown.
    const char interlace = tags.interlace == 'p' || tags.interlace == 't' || tags.interlace == 'b' ? tags.interlace : '?';
    // A0:0 leaves the pixel aspect ratio unknown. A typical header reads "YUV4MPEG2 W640 H480
    // F25:1 Ip A0:0 C420jpeg".
    std::string header = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F" +
                         std::to_string(tags.rate_num) + ":" + std::to_string(tags.rate_den) + " I" + interlace +
                         " A0:0 C" + y4m_colour_name(format);
    // An unstated range adds no X tag.
    if (tags.range == Y4mRange::full) header += " XCOLORRANGE=FULL";
    if (tags.range == Y4mRange::limited) header += " XCOLORRANGE=LIMITED";
    header += '\n';
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
        error = "cannot write the y4m output: " + system_error();
        return false;
    }
    return true;
}

// Builds the FRAME line and all planes in plane_ and writes them with one fwrite. image must be w_
// x h_, the size given to open, because pixels are read at that width.
bool Y4mWriter::write_frame(const YcImage& image, std::string& error) {
    const int bits = format_.bits;
    const std::size_t sample = bits > 8 ? 2 : 1;
    int cw = 0, ch = 0;
    y4m_chroma_size(format_.chroma, w_, h_, cw, ch);
    const std::size_t luma_count = static_cast<std::size_t>(w_) * h_;
    const std::size_t chroma_count = static_cast<std::size_t>(cw) * ch;
    // Six bytes for "FRAME\n"; the terminating NUL of the literal is not copied.
    plane_.resize(6 + (luma_count + 2 * chroma_count) * sample);
    std::memcpy(plane_.data(), "FRAME\n", 6);
    // v is stored low byte first, and at 8 bits only the low byte is kept.
    auto put = [&](std::size_t index, int v) {
        unsigned char* b = &plane_[6 + index * sample];
        b[0] = static_cast<unsigned char>(v & 0xFF);
        if (sample == 2) b[1] = static_cast<unsigned char>(v >> 8);
    };
    for (std::size_t i = 0; i < luma_count; ++i) put(i, yc_to_y4m_luma(image.pixels[i].y, bits, range_));
    // A subsampled chroma sample is the mean of the pixels it covers (fewer
    // at the right and bottom edges of odd sizes).
    const int step_x = chroma_step_x(format_.chroma), step_y = chroma_step_y(format_.chroma);
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            long sum_cb = 0, sum_cr = 0, n = 0;
            // The min() bounds cut the block at the edges: 4:2:0 at width 5 has column cx 2
            // covering x 4 only, so n may be 1 or 2 instead of 4.
            for (int y = cy * step_y; y < std::min(h_, (cy + 1) * step_y); ++y)
                for (int x = cx * step_x; x < std::min(w_, (cx + 1) * step_x); ++x) {
                    sum_cb += image.at(x, y).cb;
                    sum_cr += image.at(x, y).cr;
                    ++n;
                }
            const std::size_t ci = static_cast<std::size_t>(cy) * cw + cx;
            // Cb follows the luma plane and Cr follows Cb, the same order the reader expects.
            put(luma_count + ci, yc_to_y4m_chroma(mean_rounded(sum_cb, n), bits, range_));
            put(luma_count + chroma_count + ci, yc_to_y4m_chroma(mean_rounded(sum_cr, n), bits, range_));
        }
    if (std::fwrite(plane_.data(), 1, plane_.size(), file_) != plane_.size()) {
        error = "cannot write the y4m output: " + system_error();
        return false;
    }
    return true;
}

// Flushes, then closes an owned file once the flush succeeded; stdout is flushed but left open.
bool Y4mWriter::close(std::string& error) {
    if (file_ == nullptr) return true;
    const bool ok = std::fflush(file_) == 0 && (!own_ || std::fclose(file_) == 0);
    // Cleared whatever the outcome, so a second close and the destructor do nothing.
    file_ = nullptr;
    if (!ok) error = "cannot write the y4m output: " + system_error();
    return ok;
}
