// libFuzzer over what another program's drag hands subdrop's portable code:
// a DIB, a name from a file descriptor, a PNG block. The first byte picks
// the function; the rest is the input. Each result is checked against the
// input's own size, so a check that lets a sum wrap shows as a finding even
// where no byte is read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text_drop/dropped_files.h"

namespace {
bool sjis_lead_byte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool sjis_pair(unsigned char, unsigned char trail) {
    return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
}
const AnsiCodePage code_page_932 = {sjis_lead_byte, sjis_pair, {"", "", ""}};

void require(bool condition) {
    if (!condition) std::abort();
}

std::uint32_t le(const unsigned char* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

// An accepted DIB's parts, summed without any wrap (128 bits), lie within
// its block: header, masks, palette and, uncompressed, every row.
void fuzz_dib(const unsigned char* data, std::size_t size) {
    BmpLayout layout{};
    if (!bmp_layout_of_dib(data, size, &layout)) return;
    require(layout.dib_bytes <= size);
    require(layout.file_size == bmp_file_header_size + layout.dib_bytes);
    require(layout.pixel_offset <= layout.file_size);
    const std::uint32_t header = le(data, 4);
    const bool core = header == 12;
    const unsigned __int128 width = core ? le(data + 4, 2) : le(data + 4, 4);
    std::int64_t height = core ? le(data + 6, 2) : static_cast<std::int32_t>(le(data + 8, 4));
    if (height < 0) height = -height;
    const std::uint32_t bits = core ? le(data + 10, 2) : le(data + 14, 2);
    const std::uint32_t compression = core ? 0 : le(data + 16, 4);
    const std::uint32_t colours = core ? 0 : le(data + 32, 4);
    const unsigned __int128 palette = colours != 0 ? colours : bits >= 1 && bits <= 8 ? 1u << bits : 0;
    unsigned __int128 needed = header + palette * (core ? 3 : 4);
    if (header == 40 && compression == 3) needed += 12;
    if (header == 40 && compression == 6) needed += 16;
    require(layout.pixel_offset == bmp_file_header_size + needed);
    if (compression == 0 || compression == 3 || compression == 6)
        needed += (width * bits + 31) / 32 * 4 * static_cast<unsigned __int128>(height);
    require(needed <= size);
}

void fuzz_name(const unsigned char* data, std::size_t size) {
    if (size < 1) return;
    const std::size_t max_bytes = 8 + data[0] % 250;
    char out[max_drag_name_bytes + 1];
    const std::size_t length =
        safe_file_name(reinterpret_cast<const char*>(data + 1), size - 1, max_bytes, code_page_932, out);
    require(length <= max_bytes && length > 0 && std::strlen(out) == length);
    // Nothing that leaves the folder or that Windows changes: no separator,
    // no trailing dot or space.
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(out[i]);
        if (sjis_lead_byte(byte)) {
            require(i + 1 < length && sjis_pair(byte, static_cast<unsigned char>(out[i + 1])));
            ++i;
            continue;
        }
        require(byte >= 0x20 && std::strchr("<>:\"/\\|?*", byte) == nullptr);
    }
    require(out[length - 1] != '.' && out[length - 1] != ' ');
}

void fuzz_png(const unsigned char* data, std::size_t size) { require(png_file_size(data, size) <= size); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
    case 0: fuzz_dib(data + 1, size - 1); break;
    case 1: fuzz_name(data + 1, size - 1); break;
    default: fuzz_png(data + 1, size - 1); break;
    }
    return 0;
}
