#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <xcb/xcb.h>

#include "media/video_frame.h"

namespace tessam::test {

// A known picture on an X display of 1920 × 1080: a full-screen window (of
// another program, as far as capture can tell) with a still background and
// a band that changes with every step: the step number in big black and
// white blocks, and a bar that moves sideways. Tests draw step after step
// and read back which step a received picture shows and how close it is.
class PatternScreen {
public:
    static constexpr int width = 1920;
    static constexpr int height = 1080;
    static constexpr int bandTop = 420;
    static constexpr int bandHeight = 240;
    static constexpr int bits = 12;
    static constexpr int block = 64;
    static constexpr int blockGap = 16;
    static constexpr int blocksLeft = 64;
    static constexpr int blocksTop = bandTop + 32;

    explicit PatternScreen(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        if (screen_->width_in_pixels != width || screen_->height_in_pixels != height || screen_->root_depth != 24) {
            throw std::runtime_error("the pattern needs a 1920x1080x24 screen");
        }
        window_ = xcb_generate_id(c_);
        const uint32_t values[] = {0, 1u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        // A crosshair pointer, white on black, so a drawn pointer shows anywhere.
        const xcb_font_t font = xcb_generate_id(c_);
        xcb_open_font(c_, font, 6, "cursor");
        const xcb_cursor_t cursor = xcb_generate_id(c_);
        xcb_create_glyph_cursor(c_, cursor, font, font, 34, 35, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0);
        xcb_change_window_attributes(c_, window_, XCB_CW_CURSOR, &cursor);
        xcb_map_window(c_, window_);
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, window_, 0, nullptr);
        waitViewable(window_);
        background_ = VideoFrame::allocate(width, height);
        for (int y = 0; y < height; ++y) paintBackgroundRow(background_, y);
        put(background_, 0, height);
        show(0);
    }
    ~PatternScreen() { xcb_disconnect(c_); }
    PatternScreen(const PatternScreen&) = delete;
    PatternScreen& operator=(const PatternScreen&) = delete;

    // Draws step `n`; the server has it when this returns.
    void show(int n) {
        VideoFrame picture = expected(n);
        put(picture, bandTop, bandTop + bandHeight);
    }

    // The whole screen as it looks at step `n`.
    VideoFrame expected(int n) const {
        VideoFrame picture = VideoFrame::allocate(width, height);
        for (int y = 0; y < height; ++y) std::memcpy(picture.row(y), background_.row(y), std::size_t(width) * 4);
        for (int i = 0; i < bits; ++i) {
            const std::uint8_t v = (n >> i) & 1 ? 255 : 0;
            fill(picture, blocksLeft + i * (block + blockGap), blocksTop, block, block, v, v, v);
        }
        const int bar = (n * 37) % (width - 200);
        fill(picture, bar, bandTop + 140, 200, 60, std::uint8_t(n * 53), std::uint8_t(255 - n * 29),
             std::uint8_t(n * 11 + 90));
        return picture;
    }

    // A red window marked as one of this process's own (_NET_WM_PID), above the pattern.
    void ownWindow(int x, int y, int w, int h) {
        const xcb_window_t own = xcb_generate_id(c_);
        const uint32_t values[] = {0xFF0000, 1u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, own, screen_->root, int16_t(x), int16_t(y), uint16_t(w),
                          uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        const char name[] = "_NET_WM_PID";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
        const uint32_t pid = uint32_t(getpid());
        if (atom) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, own, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        std::free(atom);
        xcb_map_window(c_, own);
        waitViewable(own);
    }

    void warpPointer(int x, int y) {
        xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
        sync();
    }

    // The step a picture of this screen (at any size) shows, or none when a
    // block is neither clearly black nor clearly white.
    static std::optional<int> readIndex(const VideoFrame& picture) {
        if (!picture.isValid()) return std::nullopt;
        const double sx = double(picture.width) / width, sy = double(picture.height) / height;
        int n = 0;
        for (int i = 0; i < bits; ++i) {
            const int cx = blocksLeft + i * (block + blockGap) + block / 2, cy = blocksTop + block / 2;
            double sum = 0;
            int count = 0;
            for (int y = cy - 12; y < cy + 12; ++y) {
                for (int x = cx - 12; x < cx + 12; ++x) {
                    const std::uint8_t* p = picture.row(int(y * sy)) + 4 * int(x * sx);
                    sum += (p[0] + p[1] + p[2]) / 3.0;
                    ++count;
                }
            }
            const double level = sum / count;
            if (level > 64 && level < 192) return std::nullopt;
            if (level >= 192) n |= 1 << i;
        }
        return n;
    }

    // Peak signal-to-noise ratio of two pictures of the same size, over blue,
    // green and red, in dB (100 for identical pictures).
    static double psnr(const VideoFrame& a, const VideoFrame& b) {
        if (!a.isValid() || a.width != b.width || a.height != b.height) return 0;
        double squared = 0;
        for (int y = 0; y < a.height; ++y) {
            const std::uint8_t* p = a.row(y);
            const std::uint8_t* q = b.row(y);
            for (int x = 0; x < a.width * 4; ++x) {
                if (x % 4 == 3) continue;
                const double d = double(p[x]) - double(q[x]);
                squared += d * d;
            }
        }
        const double mse = squared / (double(a.width) * a.height * 3);
        return mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
    }

private:
    static void paintBackgroundRow(const VideoFrame& frame, int y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = std::uint8_t(x * 255 / width);
            row[4 * x + 1] = std::uint8_t(y * 255 / height);
            row[4 * x + 2] = ((x / 80 + y / 80) % 2) ? 180 : 70;
            row[4 * x + 3] = 0;
        }
    }

    static void fill(const VideoFrame& frame, int left, int top, int w, int h, std::uint8_t blue, std::uint8_t green,
                     std::uint8_t red) {
        for (int y = top; y < top + h; ++y) {
            std::uint8_t* row = frame.row(y);
            for (int x = left; x < left + w; ++x) {
                row[4 * x] = blue;
                row[4 * x + 1] = green;
                row[4 * x + 2] = red;
            }
        }
    }

    // Rows [first, end) of `picture` onto the window, in requests of a few MB.
    // The changing band goes in one request, so no capture sees half a step.
    void put(const VideoFrame& picture, int first, int end) {
        constexpr int rowsPerRequest = bandHeight;
        std::vector<std::uint8_t> data;
        for (int y = first; y < end; y += rowsPerRequest) {
            const int rows = std::min(rowsPerRequest, end - y);
            data.resize(std::size_t(width) * 4 * rows);
            for (int r = 0; r < rows; ++r) std::memcpy(&data[std::size_t(r) * width * 4], picture.row(y + r), width * 4);
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, width, uint16_t(rows), 0, int16_t(y), 0, 24,
                          uint32_t(data.size()), data.data());
        }
        sync();
    }

    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    void waitViewable(xcb_window_t window) {
        for (int i = 0; i < 500; ++i) {
            auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (viewable) return;
            struct timespec pause{0, 2'000'000};
            nanosleep(&pause, nullptr);
        }
        throw std::runtime_error("the pattern window did not appear");
    }

    xcb_connection_t* c_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    VideoFrame background_;
};

}  // namespace tessam::test
