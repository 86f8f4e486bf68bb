// The host's guarded frame buffers (filterhost's and the tests' frame
// fixture's): one changed byte anywhere outside the writable regions is found
// and named, at either alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/filterhost/guarded_buffers.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
bool poisoned(const void* p) { return __asan_address_is_poisoned(p) != 0; }
#else
bool poisoned(const void*) { return false; }
#endif

namespace {

TEST(GuardedBuffers, NamesTheFirstChangedByte) {
    constexpr int max_w = 7, max_h = 5;
    constexpr std::ptrdiff_t row = max_w * 6, end = max_h * row;
    const char* const names[2] = {"ycp_edit", "ycp_temp"};
    struct Case {
        std::size_t alignment;
        FrameRegion writable[2];
        bool source;            // a remembered 3x2 source in buffer 0, y = x + 10 * y
        int which;              // buffer changed
        std::ptrdiff_t offset;  // of the changed byte from pixel (0, 0)
        const char* damage;     // the message's start; "" when nothing counts as damage
    } cases[] = {
        // filterhost: the picture in both buffers, 16-byte aligned.
        {0, {{4, 3}, {4, 3}}, false, 1, 2 * row + 4 * 6 + 1,
         "write outside the 4x3 picture in the buffer given as ycp_temp: at x 4, y 2 (byte 1 of the pixel), y changed from "},
        {0, {{4, 3}, {4, 3}}, false, 0, 3 * row + 6 * 6 + 5,
         "write outside the 4x3 picture in the buffer given as ycp_edit: at x 6, y 3 (byte 5 of the pixel), cr changed from "},
        {0, {{4, 3}, {4, 3}}, false, 1, 2 * row + 3 * 6 + 5, ""},
        {0, {{4, 3}, {4, 3}}, false, 0, -1,
         "write outside the 4x3 picture in the buffer given as ycp_edit: at 1 byte before the start, changed from 0x"},
        {0, {{4, 3}, {4, 3}}, false, 1, end + 100,
         "write outside the 4x3 picture in the buffer given as ycp_temp: at 100 bytes past the end (after row 4), changed from 0x"},
        // The tests: per-pass regions, 2 bytes past a 16-byte boundary, the
        // source kept where no pass writes.
        {2, {{0, 0}, {5, 2}}, true, 0, row + 6 + 2,
         "write in the buffer given as ycp_edit, where nothing may be written: at x 1, y 1 (byte 2 of the pixel), cb changed from 12 to 86"},
        {2, {{0, 0}, {5, 2}}, true, 0, 4 * 6,
         "write in the buffer given as ycp_edit, where nothing may be written: at x 4, y 0 (byte 0 of the pixel), y changed from "},
        {2, {{3, 2}, {5, 2}}, true, 0, row + 6 + 2, ""},
        {2, {{0, 0}, {5, 2}}, true, 1, -2,
         "write outside the 5x2 picture in the buffer given as ycp_temp: at 2 bytes before the start, changed from 0x"},
        {2, {{0, 0}, {5, 2}}, true, 1, end,
         "write outside the 5x2 picture in the buffer given as ycp_temp: at 0 bytes past the end (after row 4), changed from 0x"},
        // A region larger than the buffer is clipped to it.
        {2, {{0, 0}, {9, 9}}, false, 1, end - 1, ""},
    };
    for (const Case& c : cases) {
        const std::string where = "case " + std::to_string(&c - cases);
        GuardedBuffers frames;
        std::string error;
        ASSERT_TRUE(frames.allocate(max_w, max_h, c.alignment, error)) << error;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frames.buffer(i)) % 16, c.alignment) << where;
        if (c.source) {
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    PIXEL_YC& p = frames.buffer(0)[y * max_w + x];
                    p.y = static_cast<short>(x + 10 * y);
                    p.cb = static_cast<short>(p.y + 1);
                    p.cr = static_cast<short>(p.y + 2);
                }
            frames.remember_contents();
        }
        std::string damage;
        EXPECT_TRUE(frames.check(c.writable, names, damage)) << where << ": " << damage;

        auto* byte = reinterpret_cast<unsigned char*>(frames.buffer(c.which)) + c.offset;
        if (poisoned(byte)) {
            // AddressSanitizer stops the write into the zone itself.
            EXPECT_DEATH(*static_cast<volatile unsigned char*>(byte) ^= 0x5A, "use-after-poison") << where;
            continue;
        }
        *byte ^= 0x5A;
        const std::string expected = c.damage;
        EXPECT_EQ(frames.check(c.writable, names, damage), expected.empty()) << where << ": " << damage;
        if (!expected.empty()) {
            EXPECT_EQ(damage.substr(0, expected.size()), expected) << where;
        }
    }
}

// The buffers' guards differ, so that a guard byte copied from one buffer
// into the other is noticed too.
TEST(GuardedBuffers, NoticesGuardBytesCopiedBetweenTheBuffers) {
    GuardedBuffers frames;
    std::string error;
    ASSERT_TRUE(frames.allocate(16, 4, 0, error)) << error;
    const FrameRegion writable[2] = {{8, 2}, {8, 2}};
    const char* const names[2] = {"ycp_edit", "ycp_temp"};
    PIXEL_YC* row3[2] = {frames.buffer(0) + 3 * 16, frames.buffer(1) + 3 * 16};
    row3[1][0] = row3[0][0];
    std::string damage;
    EXPECT_FALSE(frames.check(writable, names, damage));
    EXPECT_EQ(damage.substr(0, 77), "write outside the 8x2 picture in the buffer given as ycp_temp: at x 0, y 3 (b");
}

}  // namespace
