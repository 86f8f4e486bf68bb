/*
 * Keeps two frame buffers, each inside one heap block between guard zones, with a
 * position-dependent pattern wherever a plug-in may not write, and reports the first byte that
 * changed. allocate sizes the blocks and aligns pixel (0, 0) of each to 16 bytes but leaves them
 * zeroed, so set_picture must lay the pattern before check can mean anything. check compares both
 * zones and the part of each row outside the pic_w_ x pic_h_ picture with the pattern, buffer 0
 * first.
 */
#include "tools/filterhost/guarded_frames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The guard repeats every 64 KiB and depends on the position within, so that
// guard bytes copied elsewhere are caught too.
constexpr std::size_t tile_size = 65536;

// Built once, on the first call, as a function-local static; byte o depends only on o, so a
// block's pattern is fixed by offsets within the block.
const unsigned char* guard_tile() {
    static const std::vector<unsigned char> tile = [] {
        std::vector<unsigned char> t(tile_size);
        for (std::size_t o = 0; o < tile_size; ++o)
            t[o] = static_cast<unsigned char>((static_cast<std::uint32_t>(o) * 0x9E3779B1u >> 13) ^ 0xA5);
        return t;
    }();
    return tile.data();
}

unsigned char guard_byte(std::size_t offset) { return guard_tile()[offset % tile_size]; }

// Copies tile pieces so that block[o] equals guard_byte(o) for each o in [from, to); each piece
// ends at a tile boundary, where the tile restarts.
void lay_guard(unsigned char* block, std::size_t from, std::size_t to) {
    while (from < to) {
        const std::size_t in_tile = from % tile_size;
        const std::size_t n = std::min(to - from, tile_size - in_tile);
        std::memcpy(block + from, guard_tile() + in_tile, n);
        from += n;
    }
}

// Whether block[from, to) differs from the guard.
bool guard_differs(const unsigned char* block, std::size_t from, std::size_t to) {
    while (from < to) {
        const std::size_t in_tile = from % tile_size;
        const std::size_t n = std::min(to - from, tile_size - in_tile);
        if (std::memcmp(block + from, guard_tile() + in_tile, n) != 0) return true;
        from += n;
    }
    return false;
}

}  // namespace

bool GuardedFrames::allocate(int max_w, int max_h, std::string& error) {
    const std::size_t bytes = static_cast<std::size_t>(max_w) * static_cast<std::size_t>(max_h) * sizeof(PIXEL_YC);
    // Dividing back must give max_h, or the byte count wrapped; the last test keeps two blocks,
    // their zones and slack within size_t.
    if (max_w <= 0 || max_h <= 0 || bytes / sizeof(PIXEL_YC) / static_cast<std::size_t>(max_w) !=
                                        static_cast<std::size_t>(max_h) ||
        bytes > (SIZE_MAX - 2 * margin - 64) / 2) {
        error = "frame buffers of " + std::to_string(max_w) + "x" + std::to_string(max_h) + " are too large";
        return false;
    }
    // The 16 extra bytes absorb the shift to a 16-byte boundary, at most 15, so the zone after the
    // buffer keeps at least margin + 1 bytes.
    const std::size_t total = margin + bytes + margin + 16;
    try {
        for (auto& block : blocks_) block.assign(total, 0);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector frees a first block that succeeded before the second
        // failed.
        for (auto& block : blocks_) std::vector<unsigned char>().swap(block);
        error = "cannot allocate frame buffers of " + std::to_string(max_w) + "x" + std::to_string(max_h);
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        const auto base = reinterpret_cast<std::uintptr_t>(blocks_[i].data());
        // With (base + 4096) % 16 == 8, the shift is 8 and start_ is 4104.
        start_[i] = margin + ((16 - (base + margin) % 16) % 16);
    }
    max_w_ = max_w;
    max_h_ = max_h;
    // -1 differs from any real size, so the next set_picture lays the pattern over the zeroed
    // blocks.
    pic_w_ = pic_h_ = -1;
    return true;
}

void GuardedFrames::set_picture(int w, int h) {
    // An unchanged size keeps everything, picture area included; a new size relays the pattern
    // over the whole block.
    if (w == pic_w_ && h == pic_h_) return;
    pic_w_ = w;
    pic_h_ = h;
    for (auto& block : blocks_) lay_guard(block.data(), 0, block.size());
}

bool GuardedFrames::check(const char* const names[2], std::string& error) const {
    const std::size_t row_bytes = static_cast<std::size_t>(max_w_) * sizeof(PIXEL_YC);
    const std::size_t pic_bytes = static_cast<std::size_t>(pic_w_) * sizeof(PIXEL_YC);
    for (int i = 0; i < 2; ++i) {
        const unsigned char* block = blocks_[i].data();
        auto first_change = [&](std::size_t from, std::size_t to, std::size_t& where) {
            for (std::size_t o = from; o < to; ++o) {
                if (block[o] != guard_byte(o)) {
                    where = o;
                    return true;
                }
            }
            return false;
        };
        auto span_differs = [&](std::size_t from, std::size_t to) {
            return guard_differs(block, from, to);
        };
        const std::size_t begin = start_[i];
        const std::size_t end = begin + row_bytes * static_cast<std::size_t>(max_h_);
        std::size_t where = 0;
        std::string place;
        // span_differs compares a whole span with memcmp first; the byte-by-byte search runs only
        // once a difference is known, the leading zone before the trailing one.
        if (span_differs(0, begin) && first_change(0, begin, where)) {
            place = std::to_string(begin - where) + " bytes before the start";
        } else if (span_differs(end, blocks_[i].size()) && first_change(end, blocks_[i].size(), where)) {
            place = std::to_string(where - end) + " bytes past the end (after row " + std::to_string(max_h_ - 1) + ")";
        } else {
            for (int y = 0; y < max_h_ && place.empty(); ++y) {
                const std::size_t row = begin + row_bytes * static_cast<std::size_t>(y);
                // Rows inside the picture are checked from pixel x = pic_w_ on, e.g. from x 100
                // when pic_w_ is 100; rows from pic_h_ down are checked whole.
                const std::size_t from = y < pic_h_ ? row + pic_bytes : row;
                if (span_differs(from, row + row_bytes) && first_change(from, row + row_bytes, where)) {
                    const std::size_t in_row = where - row;
                    place = "x " + std::to_string(in_row / sizeof(PIXEL_YC)) + ", y " + std::to_string(y) + " (byte " +
                            std::to_string(in_row % sizeof(PIXEL_YC)) + " of the pixel)";
                }
            }
        }
        if (!place.empty()) {
            error = std::string("write outside the ") + std::to_string(pic_w_) + "x" + std::to_string(pic_h_) +
                    " picture in the buffer given as " + names[i] + ": at " + place;
            return false;
        }
    }
    return true;
}
