// The host's two frame buffers (ycp_edit, ycp_temp), max_w x max_h pixels
// with rows max_w apart, and a guard pattern in everything a plug-in may not
// write: the bytes before and after each buffer, and in each buffer whatever
// lies outside the picture (the larger of source and target on each axis).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/filter.h"

class GuardedFrames {
public:
    // False with one line in `error` when the buffers cannot be allocated.
    bool allocate(int max_w, int max_h, std::string& error);
    PIXEL_YC* buffer(int index) { return reinterpret_cast<PIXEL_YC*>(blocks_[index].data() + start_[index]); }
    int max_w() const { return max_w_; }
    int max_h() const { return max_h_; }

    // Sets the picture to w x h pixels at the top left of each buffer and
    // lays the guard around it.
    void set_picture(int w, int h);
    // Finds the first guard byte that changed; false with its position in
    // `error`. `names` are what the plug-in knew the buffers as.
    bool check(const char* const names[2], std::string& error) const;

private:
    static constexpr std::size_t margin = 4096;  // guard bytes before and after each buffer
    std::vector<unsigned char> blocks_[2];
    std::size_t start_[2] = {0, 0};  // offset of pixel (0, 0), 16-byte aligned
    int max_w_ = 0, max_h_ = 0;
    int pic_w_ = 0, pic_h_ = 0;
};
