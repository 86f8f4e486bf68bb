// The host's two frame buffers (ycp_edit, ycp_temp), max_w x max_h pixels
// with rows max_w apart, each between guard zones, and one check that nothing
// changed outside what a plug-in may write. filterhost runs it after every
// frame; the tests' frame fixture runs it with each pass's own regions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/filter.h"

// The first w pixels of each of the first h rows of a buffer.
struct FrameRegion {
    int w = 0;
    int h = 0;
};

class GuardedBuffers {
public:
    GuardedBuffers() = default;
    ~GuardedBuffers();
    GuardedBuffers(const GuardedBuffers&) = delete;
    GuardedBuffers& operator=(const GuardedBuffers&) = delete;

    // Pixel (0, 0) of each buffer lies `alignment_offset` bytes past a
    // 16-byte boundary. False with one line in `error` when the buffers
    // cannot be allocated. Lays the guard.
    bool allocate(int max_w, int max_h, std::size_t alignment_offset, std::string& error);
    PIXEL_YC* buffer(int which) const { return reinterpret_cast<PIXEL_YC*>(blocks_[which].get() + start_[which]); }
    int max_w() const { return max_w_; }
    int max_h() const { return max_h_; }

    // Fills both buffers and their zones with the guard pattern, which the
    // check then expects. The pattern depends on the position and differs
    // between the buffers, so that guard bytes copied elsewhere are noticed.
    // Under AddressSanitizer the zones before and after each buffer are
    // poisoned as well.
    void lay_guard();
    // From now on the check expects what the buffers hold at this moment
    // (the guard and whatever the caller wrote into them since).
    void remember_contents();

    // Finds the first changed byte of buffer 0, then of buffer 1, outside
    // the region `writable[i]` of buffer i (clipped to the buffer): false
    // with one line in `damage` that names the buffer as names[i] and the
    // byte's place (before or past the buffer, or pixel x, y and byte).
    bool check(const FrameRegion writable[2], const char* const names[2], std::string& damage) const;

private:
    const unsigned char* expected(int which, std::size_t offset, std::size_t& contiguous) const;
    bool first_change(int which, std::size_t from, std::size_t to, std::size_t& where) const;
    std::string describe(int which, std::size_t where, FrameRegion writable, const char* name) const;
    void poison_zones(bool poison) const;
    void release();

    static constexpr std::size_t margin = 4096;  // guard bytes before and after each buffer
    std::unique_ptr<unsigned char[]> blocks_[2];  // zone, buffer, zone
    std::vector<unsigned char> remembered_[2];    // empty: the check expects the pattern
    std::size_t block_bytes_ = 0;
    std::size_t start_[2] = {0, 0};  // offset of pixel (0, 0) in the block
    std::size_t frame_bytes_ = 0;
    int max_w_ = 0, max_h_ = 0;
};
