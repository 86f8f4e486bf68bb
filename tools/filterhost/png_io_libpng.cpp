// PNG through libpng (the native build). libpng reports errors by longjmp:
// the functions that call it hold no objects with destructors, and the
// state lives in the caller's frame.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tools/filterhost/frame_io.h"

namespace {

// Holds libpng's last error text for the caller's message; it starts empty, so a failure with no
// report adds no ": ..." suffix.
struct PngMessage {
    char text[200];
};

// Copies the text, cut to 199 characters, into the buffer given at creation, then jumps back to
// the setjmp of whichever helper is running; it never returns to libpng.
void on_png_error(png_structp png, png_const_charp message) {
    auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are ignored, so a readable file with minor defects prints nothing.
void on_png_warning(png_structp, png_const_charp) {}

// Owns the file and the libpng structures of one read; it lives in read_png's frame, not in the
// helpers that jump, so its destructor runs on every return of read_png.
struct ReadState {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngMessage message{};
    ~ReadState() {
        if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// Reads the header up to the first picture data.
bool read_header(ReadState& s, png_uint_32& w, png_uint_32& h, int& depth) {
    // setjmp gives nonzero when on_png_error jumps back here, which turns any libpng error during
    // the header into false.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, s.file);
    // Any size the format allows reaches the caller's size check.
    png_set_user_limits(s.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(s.png, s.info);
    w = png_get_image_width(s.png, s.info);
    h = png_get_image_height(s.png, s.info);
    depth = png_get_bit_depth(s.png, s.info);
    return true;
}

// Sets the transforms to 8- or 16-bit RGB.
bool set_rgb_transforms(ReadState& s, png_uint_32 w, int& depth) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    const int type = png_get_color_type(s.png, s.info);
    // A palette image becomes 8-bit RGB samples.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
    // Gray of 1, 2 or 4 bits is widened to 8 before it is copied into three channels.
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s.png);
    // An alpha channel is dropped, not blended with anything.
    if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(s.png);
    // A transparency chunk is first made into a channel and then dropped too, so every result has
    // exactly three samples per pixel.
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(s.png);
        png_set_strip_alpha(s.png);
    }
    // After the expansions only a 16-bit file stays at 16: a 4-bit palette or 2-bit gray file ends
    // at 8.
    depth = depth == 16 ? 16 : 8;
    // This lets png_read_image deliver whole rows for an interlaced file as well.
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    // The layout must be exactly three samples per pixel: with w = 100 at 16 bits that is 600
    // bytes, and anything else, such as a channel left over, gives false.
    return png_get_rowbytes(s.png, s.info) == static_cast<png_size_t>(w) * 3 * (depth / 8);
}

bool read_rows(ReadState& s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_image(s.png, rows);
    png_read_end(s.png, nullptr);
    return true;
}

struct WriteState {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngMessage message{};
    ~WriteState() {
        if (png != nullptr) png_destroy_write_struct(&png, &info);
        if (file != nullptr) std::fclose(file);
    }
};

bool write_all(WriteState& s, png_uint_32 w, png_uint_32 h, int bits, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, s.file);
    png_set_IHDR(s.png, s.info, w, h, bits, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    png_write_image(s.png, rows);
    png_write_end(s.png, nullptr);
    return true;
}

}  // namespace

// The order is open, header, size check, transforms, rows and conversion; fits runs before the row
// buffers are allocated, so a refused size costs no allocation.
bool read_png(const std::string& path, YcImage& image, int& bits, const FrameSizeCheck& fits, std::string& error) {
    ReadState s;
    s.file = std::fopen(path.c_str(), "rb");
    if (s.file == nullptr) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.message, on_png_error, on_png_warning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.png == nullptr || s.info == nullptr) {
        error = "cannot read " + path + ": out of memory";
        return false;
    }
    png_uint_32 w = 0, h = 0;
    int depth = 8;
    if (!read_header(s, w, h, depth)) {
        error = path + " is not a readable PNG file" + (s.message.text[0] ? std::string(": ") + s.message.text : "");
        return false;
    }
    // On refusal fits has already written its own message into error.
    if (!fits(static_cast<int>(w), static_cast<int>(h), error)) return false;
    if (!set_rgb_transforms(s, w, depth)) {
        error = path + " is not a readable PNG file" + (s.message.text[0] ? std::string(": ") + s.message.text : "");
        return false;
    }
    // Uses the same formula that set_rgb_transforms checked against libpng's row size, so the rows
    // below match what png_read_image writes.
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 3 * (depth / 8);
    std::vector<png_byte> data(row_bytes * h);
    std::vector<png_bytep> rows(h);
    // The row pointers cover one contiguous buffer, h rows of row_bytes each.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = &data[row_bytes * y];
    if (!read_rows(s, rows.data())) {
        error = path + " is a damaged PNG file" + (s.message.text[0] ? std::string(": ") + s.message.text : "");
        return false;
    }
    image.resize(static_cast<int>(w), static_cast<int>(h));
    // The full-scale sample value handed to rgb_to_yc: 65535 for 16-bit data, 255 for 8-bit.
    const int max = depth == 16 ? 65535 : 255;
    for (png_uint_32 y = 0; y < h; ++y)
        for (png_uint_32 x = 0; x < w; ++x) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                const png_byte* b = rows[y] + (x * 3 + c) * (depth / 8);
                // 16-bit samples are stored high byte first: the bytes 0x12, 0x34 give 0x1234.
                rgb[c] = depth == 16 ? (b[0] << 8 | b[1]) : b[0];
            }
            image.at(static_cast<int>(x), static_cast<int>(y)) = rgb_to_yc(rgb[0], rgb[1], rgb[2], max);
        }
    // bits reports the depth after expansion, 8 or 16, not the file's original depth.
    bits = depth;
    return true;
}

bool write_png_rgb(const std::string& path, int w, int h, int bits, const std::vector<std::uint16_t>& rgb,
                   std::string& error) {
    // Any bits value other than 16 writes one byte per sample.
    const std::size_t bytes = bits == 16 ? 2 : 1;
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 3 * bytes;
    std::vector<png_byte> data(row_bytes * static_cast<std::size_t>(h));
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    // The samples go to data in the same order as the rows below use them, three per pixel and row
    // by row, each 16-bit value high byte first.
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        if (bytes == 2) {
            data[2 * i] = static_cast<png_byte>(rgb[i] >> 8);
            data[2 * i + 1] = static_cast<png_byte>(rgb[i] & 0xFF);
        } else {
            data[i] = static_cast<png_byte>(rgb[i]);
        }
    }
    // The rows are laid out before the file is opened, so a failure up to here leaves no file
    // behind.
    for (int y = 0; y < h; ++y) rows[static_cast<std::size_t>(y)] = &data[row_bytes * static_cast<std::size_t>(y)];
    WriteState s;
    s.file = std::fopen(path.c_str(), "wb");
    if (s.file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.message, on_png_error, on_png_warning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    // When creation fails, write_all is never reached, and the error carries no libpng text.
    if (s.png == nullptr || s.info == nullptr ||
        !write_all(s, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bits, rows.data())) {
        error = "cannot write " + path + (s.message.text[0] ? std::string(": ") + s.message.text : "");
        return false;
    }
    // The close is checked because buffered data can fail only when it is flushed; file is cleared
    // so the destructor does not close it a second time.
    const bool closed = std::fclose(s.file) == 0;
    s.file = nullptr;
    if (!closed) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
