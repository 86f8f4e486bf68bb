// PNG output without a compression library (the Windows build): the image
// data goes into stored (uncompressed) deflate blocks. Reading PNG would need
// a real inflater, so the Windows build refuses PNG input.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/filterhost/frame_io.h"

namespace {

// Runs eight shift-and-xor steps on one byte value to build one entry of the table-driven CRC-32
// that each PNG chunk ends with.
std::uint32_t crc_table_entry(std::uint32_t n) {
    for (int k = 0; k < 8; ++k) n = (n & 1) ? 0xEDB88320u ^ (n >> 1) : n >> 1;
    return n;
}

// The table is built on the first call and reused after that; the register is inverted before and
// after, so a fresh CRC starts from 0.
std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0) {
    static std::uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (std::uint32_t i = 0; i < 256; ++i) table[i] = crc_table_entry(i);
        ready = true;
    }
    crc ^= 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Writes v high byte first, as every PNG length and header field is stored.
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// The CRC covers the type and the data but not the length, which is why start is taken after the
// length is written.
void put_chunk(std::vector<unsigned char>& out, const char type[4], const std::vector<unsigned char>& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(&out[start], out.size() - start));
}

}  // namespace

// Fails at once for any path, without opening the file.
bool read_png(const std::string& path, YcImage&, int&, const FrameSizeCheck&, std::string& error) {
    error = "cannot read " + path + ": PNG input is not supported by the Windows build (use .yc or .y4m)";
    return false;
}

bool write_png_rgb(const std::string& path, int w, int h, int bits, const std::vector<std::uint16_t>& rgb,
                   std::string& error) {
    const std::size_t bytes = bits == 16 ? 2 : 1;
    // Each row starts with one filter byte: w = 2 at 8 bits gives 1 + 6 = 7 bytes a row.
    const std::size_t row_bytes = 1 + static_cast<std::size_t>(w) * 3 * bytes;
    std::vector<unsigned char> raw(row_bytes * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        unsigned char* row = &raw[row_bytes * static_cast<std::size_t>(y)];
        row[0] = 0;  // filter: none
        // The source rows are w * 3 samples each, with no filter byte, so the source offset and
        // the row offset differ.
        const std::uint16_t* src = &rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3];
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * 3; ++i) {
            if (bytes == 2) {
                row[1 + 2 * i] = static_cast<unsigned char>(src[i] >> 8);
                row[2 + 2 * i] = static_cast<unsigned char>(src[i] & 0xFF);
            } else {
                row[1 + i] = static_cast<unsigned char>(src[i]);
            }
        }
    }

    // zlib stream of stored blocks, then the Adler-32 of the raw data.
    std::vector<unsigned char> z = {0x78, 0x01};
    std::size_t pos = 0;
    // A do-while, so that even empty raw data (h = 0) yields one final block.
    do {
        // A stored block holds at most 65535 bytes, so larger data is split into several blocks.
        const std::size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        const bool last = pos + n == raw.size();
        // The block header byte has only the final-block bit and stored type 00; the block starts
        // on a byte boundary, so no further bits are needed.
        z.push_back(last ? 1 : 0);
        // The length follows low byte first, then its ones' complement: n = 7 gives 07 00 F8 FF.
        z.push_back(static_cast<unsigned char>(n & 0xFF));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n & 0xFF));
        z.push_back(static_cast<unsigned char>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 sums are taken over the uncompressed rows, filter bytes included, modulo 65521
    // at each step.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // The checksum is stored high byte first, with b in the upper half.
    put32(z, b << 16 | a);

    std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    put32(header, static_cast<std::uint32_t>(w));
    put32(header, static_cast<std::uint32_t>(h));
    // The header gives the bit depth and colour type 2; compression, filter and interlace methods
    // are all 0, which matches the unfiltered, non-interlaced rows.
    header.push_back(static_cast<unsigned char>(bits));
    header.push_back(2);  // RGB
    header.push_back(0);
    header.push_back(0);
    header.push_back(0);
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", z);
    put_chunk(file, "IEND", {});

    // The file is opened only after the whole PNG is built in memory.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // A short write and a failing close are both reported with the same message.
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
