// The DROPFILES block that makes exedit see an ordinary file drop.
#include <cstring>

#include "text_drop/text_drop_core.h"

namespace {
std::uint32_t get_le32(const unsigned char* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void put_le32(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}
}  // namespace

void fill_drop_block(unsigned char* block, const char* path, std::int32_t x, std::int32_t y) {
    fill_file_list_drop_block(block, &path, 1, x, y);
}

std::size_t file_list_drop_block_size(const char* const* paths, std::size_t count) {
    std::size_t size = drop_block_header_size + 1;
    for (std::size_t i = 0; i < count; ++i) size += std::strlen(paths[i]) + 1;
    return size;
}

void fill_file_list_drop_block(unsigned char* block, const char* const* paths, std::size_t count, std::int32_t x,
                               std::int32_t y) {
    put_le32(block + 0, drop_block_header_size);  // pFiles: the list follows the header
    put_le32(block + 4, static_cast<std::uint32_t>(x));
    put_le32(block + 8, static_cast<std::uint32_t>(y));
    put_le32(block + 12, 0);  // fNC: the point lies in the client area
    put_le32(block + 16, 0);  // fWide: ANSI names
    // Each path with its NUL; the block's last byte, left zero, ends the list.
    unsigned char* at = block + drop_block_header_size;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bytes = std::strlen(paths[i]) + 1;
        std::memcpy(at, paths[i], bytes);
        at += bytes;
    }
}

bool file_drop_block_is_sound(const unsigned char* block, std::size_t size) {
    if (block == nullptr || size < drop_block_header_size) return false;
    const std::uint32_t list = get_le32(block + 0);
    if (list < drop_block_header_size || list >= size) return false;
    const std::size_t unit = get_le32(block + 16) != 0 ? 2 : 1;
    // Names one after the other, each ending in a NUL unit; an empty name ends the list.
    std::size_t at = list;
    bool name_empty = true;
    while (at + unit <= size) {
        const bool nul = block[at] == 0 && (unit == 1 || block[at + 1] == 0);
        at += unit;
        if (nul && name_empty) return true;
        name_empty = nul;
    }
    return false;
}

void place_file_drop_block(unsigned char* block, std::int32_t x, std::int32_t y) {
    put_le32(block + 4, static_cast<std::uint32_t>(x));
    put_le32(block + 8, static_cast<std::uint32_t>(y));
    put_le32(block + 12, 0);
}
