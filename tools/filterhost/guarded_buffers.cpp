/*
 * Keeps two frame buffers, each inside a larger heap block whose margins and frame area are filled
 * with a known byte pattern, so that writes outside a permitted region can be found after a frame.
 * allocate sizes both blocks and lays the guard, and remember_contents can replace the pattern
 * with a snapshot that later checks compare against. check scans each block outside its writable
 * rectangle and describes the first changed byte. With AddressSanitizer the margins stay poisoned
 * between calls and are unpoisoned only while this code reads or writes them.
 */
#include "tools/filterhost/guarded_buffers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// With AddressSanitizer, any access to poisoned margin bytes is reported at once; without it the
// macros only evaluate their arguments.
#define GUARD_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define GUARD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define GUARD_POISON(p, n) ((void)(p), (void)(n))
#define GUARD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// The guard repeats every 64 KiB and depends on the position within; the
// second buffer reads the tile from another phase. Comparing against a tile
// that stays in cache keeps the check cheap enough to run after every frame.
constexpr std::size_t tile_size = 65536;
constexpr std::size_t buffer_phase = 40448;  // a multiple of 64: the compared bytes keep their alignment

const unsigned char* guard_tile() {
    // Built once, on the first call, from each offset alone, so the same offset always yields the
    // same byte.
    static const std::vector<unsigned char> tile = [] {
        std::vector<unsigned char> t(tile_size);
        for (std::size_t o = 0; o < tile_size; ++o)
            t[o] = static_cast<unsigned char>((static_cast<std::uint32_t>(o) * 0x9E3779B1u >> 13) ^ 0xA5);
        return t;
    }();
    return tile.data();
}

// Indexed by the byte within a pixel divided by 2, in the order y, cb, cr.
const char* const component_names[3] = {"y", "cb", "cr"};

std::string hex_byte(unsigned char b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(b));
    return text;
}

// memcpy avoids an unaligned int16 read; the value follows the host's byte order.
std::int16_t component_value(const unsigned char* bytes) {
    std::int16_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

}  // namespace

GuardedBuffers::~GuardedBuffers() { release(); }

// Unpoisons before freeing so the allocator may touch the whole block; swapping with an empty
// vector releases the snapshot's memory.
void GuardedBuffers::release() {
    poison_zones(false);
    for (int i = 0; i < 2; ++i) {
        blocks_[i].reset();
        std::vector<unsigned char>().swap(remembered_[i]);
    }
    block_bytes_ = frame_bytes_ = 0;
    max_w_ = max_h_ = 0;
}

bool GuardedBuffers::allocate(int max_w, int max_h, std::size_t alignment_offset, std::string& error) {
    release();
    // The product may wrap; the next test divides it back and fails if it does not give max_h.
    const std::size_t bytes = static_cast<std::size_t>(max_w) * static_cast<std::size_t>(max_h) * sizeof(PIXEL_YC);
    if (max_w <= 0 || max_h <= 0 ||
        bytes / sizeof(PIXEL_YC) / static_cast<std::size_t>(max_w) != static_cast<std::size_t>(max_h) ||
        bytes > (SIZE_MAX - 2 * margin - 64) / 2) {
        error = "frame buffers of " + std::to_string(max_w) + "x" + std::to_string(max_h) + " are too large";
        return false;
    }
    // The 16 extra bytes let the frame start move up by as much as 15 bytes for alignment.
    const std::size_t total = margin + bytes + margin + 16;
    for (int i = 0; i < 2; ++i) {
        blocks_[i].reset(new (std::nothrow) unsigned char[total]);
        if (blocks_[i] == nullptr) {
            release();
            error = "cannot allocate frame buffers of " + std::to_string(max_w) + "x" + std::to_string(max_h);
            return false;
        }
        const auto base = reinterpret_cast<std::uintptr_t>(blocks_[i].get()) + margin;
        // Chooses start so that the frame address modulo 16 equals alignment_offset modulo 16:
        // with base % 16 == 4 and offset 0, start is margin + 12.
        start_[i] = margin + (alignment_offset % 16 + 16 - base % 16) % 16;
    }
    block_bytes_ = total;
    frame_bytes_ = bytes;
    max_w_ = max_w;
    max_h_ = max_h;
    // The guard covers the whole block, frame area included, so frame bytes that nothing writes
    // still read as the pattern.
    lay_guard();
    return true;
}

// Poisoning covers only the bytes before start_ and after the frame, while unpoisoning opens the
// whole block.
void GuardedBuffers::poison_zones(bool poison) const {
    for (int i = 0; i < 2; ++i) {
        if (blocks_[i] == nullptr) continue;
        unsigned char* block = blocks_[i].get();
        const std::size_t end = start_[i] + frame_bytes_;
        if (poison) {
            GUARD_POISON(block, start_[i]);
            GUARD_POISON(block + end, block_bytes_ - end);
        } else {
            GUARD_UNPOISON(block, block_bytes_);
        }
    }
}

void GuardedBuffers::lay_guard() {
    poison_zones(false);
    for (int i = 0; i < 2; ++i) {
        // The snapshot is dropped first, so that expected() returns the tile pattern.
        std::vector<unsigned char>().swap(remembered_[i]);
        // expected() returns runs that end at the end of the tile, so the pattern is copied one
        // tile piece at a time.
        for (std::size_t from = 0; from < block_bytes_;) {
            std::size_t n = 0;
            const unsigned char* pattern = expected(i, from, n);
            n = std::min(n, block_bytes_ - from);
            std::memcpy(blocks_[i].get() + from, pattern, n);
            from += n;
        }
    }
    poison_zones(true);
}

void GuardedBuffers::remember_contents() {
    poison_zones(false);
    // From here on, checks compare against a copy of each whole block, so bytes written before
    // this call count as expected.
    for (int i = 0; i < 2; ++i) remembered_[i].assign(blocks_[i].get(), blocks_[i].get() + block_bytes_);
    poison_zones(true);
}

// What block `which` should hold from `offset` on, for `contiguous` bytes.
const unsigned char* GuardedBuffers::expected(int which, std::size_t offset, std::size_t& contiguous) const {
    // A snapshot, if there is one, takes the place of the tile and runs contiguously to the end of
    // the block.
    if (!remembered_[which].empty()) {
        contiguous = block_bytes_ - offset;
        return remembered_[which].data() + offset;
    }
    // Buffer 1 reads the tile shifted by buffer_phase, so its offset 0 holds tile byte 40448.
    const std::size_t in_tile = (offset + static_cast<std::size_t>(which) * buffer_phase) % tile_size;
    contiguous = tile_size - in_tile;
    return guard_tile() + in_tile;
}

bool GuardedBuffers::first_change(int which, std::size_t from, std::size_t to, std::size_t& where) const {
    const unsigned char* block = blocks_[which].get();
    while (from < to) {
        std::size_t n = 0;
        const unsigned char* want = expected(which, from, n);
        n = std::min(n, to - from);
        // memcmp runs over whole pieces, and only a differing piece is scanned again byte by byte;
        // that scan stops inside the piece, since memcmp found a difference there.
        if (std::memcmp(block + from, want, n) != 0) {
            std::size_t o = 0;
            while (block[from + o] == want[o]) ++o;
            where = from + o;
            return true;
        }
        from += n;
    }
    return false;
}

std::string GuardedBuffers::describe(int which, std::size_t where, FrameRegion writable, const char* name) const {
    const unsigned char* block = blocks_[which].get();
    std::size_t n = 0;
    const unsigned char* want = expected(which, where, n);
    const std::size_t begin = start_[which];
    const std::size_t end = begin + frame_bytes_;
    std::string text = writable.w > 0 && writable.h > 0
                           ? "write outside the " + std::to_string(writable.w) + "x" + std::to_string(writable.h) +
                                 " picture in the buffer given as " + name + ": at "
                           : std::string("write in the buffer given as ") + name + ", where nothing may be written: at ";
    // A margin byte is reported by its distance from the frame, a frame byte by its pixel
    // position.
    if (where < begin || where >= end) {
        if (where < begin) {
            const std::size_t before = begin - where;
            text += std::to_string(before) + (before == 1 ? " byte" : " bytes") + " before the start";
        } else {
            text += std::to_string(where - end) + " bytes past the end (after row " + std::to_string(max_h_ - 1) + ")";
        }
        return text + ", changed from " + hex_byte(want[0]) + " to " + hex_byte(block[where]);
    }
    // Rows in the buffer are max_w_ pixels long, whatever the writable width.
    const std::size_t row_bytes = static_cast<std::size_t>(max_w_) * sizeof(PIXEL_YC);
    const std::size_t in_frame = where - begin;
    const std::size_t in_pixel = in_frame % row_bytes % sizeof(PIXEL_YC);
    // Both bytes of the component lie outside the writable region, as whole
    // pixels are writable or not.
    const std::size_t component = in_pixel / 2;
    // Steps back to the first byte of the component so that both old and new values are shown as
    // whole int16 values taken from the same source the check used.
    const std::size_t first = where - in_pixel % 2;
    std::size_t unused = 0;
    text += "x " + std::to_string(in_frame % row_bytes / sizeof(PIXEL_YC)) + ", y " +
            std::to_string(in_frame / row_bytes) + " (byte " + std::to_string(in_pixel) + " of the pixel), " +
            component_names[component] + " changed from " +
            std::to_string(component_value(expected(which, first, unused))) + " to " +
            std::to_string(component_value(block + first));
    return text;
}

bool GuardedBuffers::check(const FrameRegion writable[2], const char* const names[2], std::string& damage) const {
    const std::size_t row_bytes = static_cast<std::size_t>(max_w_) * sizeof(PIXEL_YC);
    poison_zones(false);
    bool intact = true;
    // Stops at the first damage, so buffer 1 is not scanned once buffer 0 has been found changed.
    for (int i = 0; i < 2 && intact; ++i) {
        FrameRegion open;
        open.w = std::max(0, std::min(writable[i].w, max_w_));
        open.h = std::max(0, std::min(writable[i].h, max_h_));
        // A zero width or height leaves no writable pixels, so the whole frame area is checked.
        if (open.w == 0) open.h = 0;
        if (open.h == 0) open.w = 0;
        const std::size_t open_bytes = static_cast<std::size_t>(open.w) * sizeof(PIXEL_YC);
        // Everything between one row's writable pixels and the next row's.
        std::size_t from = 0, where = 0;
        // Pass y checks from the end of row y-1's writable pixels to the start of row y, and the
        // last pass runs to the end of the block. With 2x1 writable in a 4-wide buffer the passes
        // cover [0, start) and then [start + 2 pixels, block end).
        for (int y = 0; y <= open.h && intact; ++y) {
            const std::size_t to = y < open.h ? start_[i] + row_bytes * static_cast<std::size_t>(y) : block_bytes_;
            if (first_change(i, from, to, where)) {
                damage = describe(i, where, open, names[i]);
                intact = false;
            }
            from = to + open_bytes;
        }
    }
    poison_zones(true);
    return intact;
}
