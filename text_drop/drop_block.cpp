// The DROPFILES block that makes exedit see an ordinary file drop.
#include <cstring>

#include "text_drop/text_drop_core.h"

namespace {
void put_le32(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}
}  // namespace

void fill_drop_block(unsigned char* block, const char* path, std::int32_t x, std::int32_t y) {
    put_le32(block + 0, drop_block_header_size);  // pFiles: the list follows the header
    put_le32(block + 4, static_cast<std::uint32_t>(x));
    put_le32(block + 8, static_cast<std::uint32_t>(y));
    put_le32(block + 12, 0);  // fNC: the point lies in the client area
    put_le32(block + 16, 0);  // fWide: ANSI names
    // The path with its NUL; the block's last byte, left zero, ends the list.
    std::memcpy(block + drop_block_header_size, path, std::strlen(path) + 1);
}
