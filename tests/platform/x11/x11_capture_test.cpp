/*
 * Runs the X11 screen service and capturer against a private X server and checks the frames pixel
 * by pixel. A second X client puts known colours on the screen, a collector runs one capturer and
 * copies out the frames it is asked for, and the tests compare those copies with expected colours
 * or with the server's own screenshot. Frames arrive on the capture queue while the test thread
 * waits, so the collector keeps its shared state under one mutex. Many tests change the screen,
 * wait for the server to have processed that, and then ask for frames stamped from that moment on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <xcb/xcb.h>

#include "base/clock.h"
#include "base/serial_queue.h"
#include "media/devices/platform_error.h"
#include "platform/x11/case_name.h"
#include "platform/x11/pixel_region.h"
#include "platform/x11/x11_screen_capturer.h"
#include "platform/x11/x11_screen_service.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"

namespace tessam {
namespace {

using namespace std::chrono_literals;

// The test's own X client on the private server: it puts up windows of known
// colours and moves the pointer.
class TestScreen {
public:
    explicit TestScreen(const std::string& display) {
        // xcb_connect returns a connection object even when it fails, so success has to be asked
        // for separately.
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("test client cannot connect to " + display);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        pidAtom_ = atom("_NET_WM_PID");
    }
    ~TestScreen() { xcb_disconnect(c_); }

    // Returns once the window is viewable, or after waitViewable gives up. With overrideRedirect a
    // window manager leaves the window unframed and where it was put. The process ID is set before
    // mapping, so the window already carries its label when it appears.
    xcb_window_t window(PixelRect r, uint32_t rgb, bool overrideRedirect = true, std::optional<uint32_t> pid = {}) {
        const xcb_window_t w = xcb_generate_id(c_);
        // The values must stand in the order of the mask bits, lowest first: background pixel,
        // then override-redirect.
        const uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(r.x), int16_t(r.y), uint16_t(r.width),
                          uint16_t(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (pid) xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, pidAtom_, XCB_ATOM_CARDINAL, 32, 1, &*pid);
        xcb_map_window(c_, w);
        waitViewable(w);
        return w;
    }

    // Pixel (x, y) of the window reads blue = x, green = y, red = x xor y.
    xcb_window_t patternWindow(PixelRect r) {
        // The picture becomes the window's background, so the server paints it by itself when the
        // window appears and the client need not handle expose events.
        const xcb_pixmap_t pixmap = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen_->root_depth, pixmap, screen_->root, uint16_t(r.width), uint16_t(r.height));
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, pixmap, 0, nullptr);
        std::vector<uint8_t> data(size_t(r.width) * r.height * 4);
        for (int32_t y = 0; y < r.height; ++y) {
            for (int32_t x = 0; x < r.width; ++x) {
                uint8_t* p = &data[(size_t(y) * r.width + x) * 4];
                // Each channel keeps the low eight bits, so the pattern repeats after 256 pixels;
                // up to 256 x 256 every position has its own colour.
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = uint8_t(x ^ y);
                p[3] = 0;
            }
        }
        // The image goes out in one request, which limits its size to what the server accepts at
        // once. 256 x 128 pixels make 131072 bytes.
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(r.width), uint16_t(r.height), 0, 0, 0,
                      screen_->root_depth, uint32_t(data.size()), data.data());
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t values[] = {pixmap, 1u};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(r.x), int16_t(r.y), uint16_t(r.width),
                          uint16_t(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, w);
        waitViewable(w);
        return w;
    }

    void crosshairCursor(xcb_window_t w) {
        const xcb_font_t font = xcb_generate_id(c_);
        xcb_open_font(c_, font, 6, "cursor");
        const xcb_cursor_t cursor = xcb_generate_id(c_);
        // Glyph 34 is the crosshair; white on black, so it differs from any fill.
        xcb_create_glyph_cursor(c_, cursor, font, font, 34, 35, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0);
        // The cursor belongs to the window, so it shows while the pointer is inside it; a test has
        // to move the pointer there as well.
        xcb_change_window_attributes(c_, w, XCB_CW_CURSOR, &cursor);
        sync();
    }

    void warpPointer(int16_t x, int16_t y) {
        // With no source window and the root as destination, x and y are absolute screen
        // coordinates.
        xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, x, y);
        sync();
    }

    void destroy(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        sync();
    }

    // The root window's own colour, where no window is.
    void paintDesktop(uint32_t rgb) {
        // A new background pixel does not repaint what is already on screen; clearing the area
        // does. A width and height of 0 reach to the right and bottom edges.
        xcb_change_window_attributes(c_, screen_->root, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(c_, 0, screen_->root, 0, 0, 0, 0);
        sync();
    }

    // Moves and resizes a window; a managed one asks its window manager.
    void configure(xcb_window_t w, PixelRect r) {
        const uint32_t values[] = {uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height)};
        xcb_configure_window(c_, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        // This proves that the server has seen the request, not that a managed window has moved:
        // its window manager acts on the request later, so callers have to poll for the result.
        sync();
    }

    void unmap(xcb_window_t w) {
        xcb_unmap_window(c_, w);
        sync();
    }

    void label(xcb_window_t w, uint32_t pid) {
        // The same property that window() sets before mapping, here put on a window that may
        // already be on screen.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, pidAtom_, XCB_ATOM_CARDINAL, 32, 1, &pid);
        sync();
    }

    // Paints a rectangle of the window, in window coordinates.
    void fill(xcb_window_t w, PixelRect r, uint32_t rgb) {
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, w, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t rect{int16_t(r.x), int16_t(r.y), uint16_t(r.width), uint16_t(r.height)};
        xcb_poly_fill_rectangle(c_, w, gc, 1, &rect);
        xcb_free_gc(c_, gc);
        sync();
    }

    // The whole screen as the server reads it, packed BGRX.
    std::vector<uint8_t> screenshot() {
        auto* image = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, screen_->width_in_pixels,
                              screen_->height_in_pixels, ~0u),
            nullptr);
        // An empty result has another size than any real picture, so countOther() then reports all
        // pixels as different.
        if (!image) return {};
        // The data lies inside the reply, so it is copied out before the reply is freed.
        const uint8_t* data = xcb_get_image_data(image);
        std::vector<uint8_t> bytes(data, data + xcb_get_image_data_length(image));
        free(image);
        return bytes;
    }

    // The window manager's frame around a window (or the window itself).
    PixelRect topLevelRect(xcb_window_t w) {
        // Climbs from parent to parent until the next one up is the root. For an unframed window
        // the first pass already ends the loop with the window itself.
        xcb_window_t current = w;
        for (;;) {
            auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, current), nullptr);
            if (!tree) break;
            const xcb_window_t parent = tree->parent;
            free(tree);
            if (parent == screen_->root || parent == XCB_NONE) break;
            current = parent;
        }
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, current), nullptr);
        // The position is relative to the root, since `current` is its direct child by now. The
        // size counts the border on both sides, as WindowStack does.
        PixelRect r{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
        free(g);
        return r;
    }

    // A round trip: the server handles the requests of one connection in order, so once this reply
    // is here the earlier ones have been processed.
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if no client has used the name yet.
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }

    // Viewable means that the window and all its ancestors are mapped, so for a framed window the
    // frame is up too. After 300 tries of 10 ms, about 3 s, it goes on without reporting a
    // failure.
    void waitViewable(xcb_window_t w) {
        // A managed window is mapped by the window manager, a little later.
        for (int i = 0; i < 300; ++i) {
            auto* attr = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
            // No reply, as for a window that is gone, counts as not viewable.
            const bool viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attr);
            if (viewable) break;
            std::this_thread::sleep_for(10ms);
        }
        sync();
    }

    xcb_connection_t* c_;
    // Points into the connection's own setup data: it is valid as long as c_ is and must not be
    // freed.
    xcb_screen_t* screen_;
    xcb_atom_t pidAtom_;
};

// A copy of a frame that the test thread can keep after the frame callback has returned.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes;  // packed BGRX
    double hostTime = 0;
    ScreenFrameStatus status = ScreenFrameStatus::complete;

    uint32_t rgb(int32_t x, int32_t y) const {
        // Rows follow each other without padding, so y * width finds the row. The caller keeps x
        // and y inside the picture. The bytes 00 00 FF 00 give 0xFF0000.
        const uint8_t* p = &bytes[(size_t(y) * width + size_t(x)) * 4];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // Pixels of `r` that are not `rgb`.
    int countOther(PixelRect r, uint32_t rgbValue) const {
        int n = 0;
        // bottom() and right() are exclusive: a rectangle at 100 with width 50 covers the columns
        // 100 to 149.
        for (int32_t y = r.y; y < r.bottom(); ++y) {
            for (int32_t x = r.x; x < r.right(); ++x) n += rgb(x, y) != rgbValue;
        }
        return n;
    }
    // Pixels whose colour differs from a packed BGRX screenshot of the same size.
    int countOther(const std::vector<uint8_t>& screenshot) const {
        // Pictures of different sizes cannot be compared pixel by pixel, so every pixel counts as
        // different and a check for 0 fails.
        if (screenshot.size() != bytes.size()) return int(width * height);
        int n = 0;
        // Three of the four bytes are compared; the fourth carries no colour and may differ.
        for (size_t i = 0; i < bytes.size(); i += 4) n += std::memcmp(&bytes[i], &screenshot[i], 3) != 0;
        return n;
    }
};

// Runs one capturer and hands the test copies of the frames it asks for.
class FrameCollector {
public:
    // `keepFirst` frames from the very start are kept for firstFrames().
    FrameCollector(ScreenService& service, const ScreenCaptureSettings& settings, int keepFirst = 0)
        : FrameCollector(service.makeCapturer(), settings, keepFirst) {}

    // The capture starts at once. wanted_ is set before that, and notBefore_ is still 0, so with
    // `keepFirst` the very first frames are kept whatever their time.
    FrameCollector(std::shared_ptr<ScreenCapturer> capturer, const ScreenCaptureSettings& settings, int keepFirst = 0)
        : capturer_(std::move(capturer)), wanted_(keepFirst) {
        capturer_->start(0, settings, queue_,
            [this](const ScreenFrame& frame) {
                // Runs on queue_, while the test thread reads the same members; the lock covers
                // both the bookkeeping and the copy.
                std::lock_guard lock(mutex_);
                EXPECT_TRUE(queue_.isCurrent());
                // The count and the time are recorded for each frame, kept or not, because
                // waitForFrames() and frames() look at the whole run.
                ++frames_;
                times_.push_back(frame.hostTime);
                // Keeps a frame only while a collection is open and the frame is not older than it
                // asks for. Frames stamped earlier pass by without using up the count.
                if (wanted_ > 0 && frame.hostTime >= notBefore_) {
                    Picture p;
                    p.width = frame.width;
                    p.height = frame.height;
                    p.hostTime = frame.hostTime;
                    p.status = frame.status;
                    p.bytes.resize(size_t(frame.width) * frame.height * 4);
                    for (uint32_t y = 0; y < frame.height; ++y) {
                        // Copies row by row because the rows of the frame lie `stride` bytes
                        // apart, which may be more than width * 4. For 1920 pixels 7680 bytes are
                        // copied from each row.
                        std::memcpy(&p.bytes[size_t(y) * frame.width * 4], frame.pixels + y * frame.stride,
                                    size_t(frame.width) * 4);
                    }
                    pictures_.push_back(std::move(p));
                    --wanted_;
                }
                // Wakes the waiters on every frame, as they wait for different things: a finished
                // collection, a first picture or a number of frames.
                changed_.notify_all();
            },
            [this](const std::string& text) {
                std::lock_guard lock(mutex_);
                errors_.push_back(text);
                changed_.notify_all();
            });
    }
    // The callbacks use this object, so the capture has to end before the members go. A test may
    // have called stop() already; this is then the second call.
    ~FrameCollector() { capturer_->stop(); }

    // The first frame taken from now on.
    Picture next() {
        // The time is read here, so a frame taken earlier but delivered later does not count. If
        // nothing came within the timeout the result is an empty 0 x 0 picture.
        auto frames = framesFrom(recordingHostTime(), 1);
        return frames.empty() ? Picture{} : frames.front();
    }

    std::vector<Picture> firstFrames() {
        // Returns the frames asked for with `keepFirst`, as long as no other collection was
        // started since: collect() throws them away.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 5s, [&] { return wanted_ == 0; })) ADD_FAILURE() << "frames missing after 5 s";
        return pictures_;
    }

    // The first `count` frames taken at or after `hostTime`.
    std::vector<Picture> framesFrom(double hostTime, int count) {
        collect(hostTime, count);
        return collected();
    }

    // Starts keeping the first `count` frames taken at or after `hostTime`
    // without waiting for them; collected() waits.
    void collect(double hostTime, int count) {
        // The old pictures, the count and the start time change under one lock, so the callback
        // never mixes two collections. A collection still open is dropped.
        std::lock_guard lock(mutex_);
        pictures_.clear();
        wanted_ = count;
        notBefore_ = hostTime;
    }

    // Waits until the first frame of a collection is kept.
    void waitForFirstKept() {
        std::unique_lock lock(mutex_);
        // The second condition ends the wait at once for a collection of no frames.
        if (!changed_.wait_for(lock, 5s, [&] { return !pictures_.empty() || wanted_ == 0; }))
            ADD_FAILURE() << "no frame after 5 s";
    }

    std::vector<Picture> collected() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 5s, [&] { return wanted_ == 0; })) {
            ADD_FAILURE() << "frames missing after 5 s";
            // Closes the collection after a timeout, so late frames are no longer added. The
            // caller gets what has arrived, which may be fewer than it asked for.
            wanted_ = 0;
        }
        return pictures_;
    }

    std::vector<double> waitForFrames(size_t count) {
        std::unique_lock lock(mutex_);
        // Counts from the start of the capture, not from this call. A timeout is not reported
        // here; the caller sees it by a list shorter than `count`.
        changed_.wait_for(lock, 5s, [&] { return times_.size() >= count; });
        return times_;
    }

    std::optional<std::string> waitForError() {
        std::unique_lock lock(mutex_);
        // Gives the first error of the run, even one that came before this call, or nothing after
        // 5 s.
        changed_.wait_for(lock, 5s, [&] { return !errors_.empty(); });
        if (errors_.empty()) return std::nullopt;
        return errors_.front();
    }

    int frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    ScreenCapturer& capturer() { return *capturer_; }

private:
    // Declared before capturer_ so that it is destroyed after it: the capturer delivers its frames
    // on this queue.
    SerialQueue queue_{"tessam.capture"};
    std::shared_ptr<ScreenCapturer> capturer_;
    // Frames still to be kept. 0 means that the collection is complete, which is what collected()
    // and firstFrames() wait for.
    int wanted_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Host time before which frames are not kept.
    double notBefore_ = 0;
    std::vector<Picture> pictures_;
    std::vector<double> times_;
    std::vector<std::string> errors_;
    int frames_ = 0;
};

// With the pointer and the exclusion both off, a frame should equal what the server shows; tests
// switch on just the part they look at.
ScreenCaptureSettings plainSettings() {
    ScreenCaptureSettings s;
    s.showsCursor = false;
    s.excludesOwnWindows = false;
    return s;
}

constexpr uint32_t red = 0xFF0000;
constexpr uint32_t green = 0x00FF00;
constexpr uint32_t black = 0x000000;

class X11Capture : public ::testing::Test {
protected:
    // The server has to run before the two clients are set up on its display name.
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        server_ = std::make_unique<test::PrivateXServer>();
        screen_ = std::make_unique<TestScreen>(server_->displayName());
        service_ = std::make_unique<X11ScreenService>(server_->displayName());
    }

    // Members are destroyed in reverse order, so the service and the test client go before the
    // server they were set up for.
    std::unique_ptr<test::PrivateXServer> server_;
    std::unique_ptr<TestScreen> screen_;
    std::unique_ptr<X11ScreenService> service_;
};

TEST_F(X11Capture, ListsTheScreensOneMonitor) {
    const auto displays = service_->displays();
    ASSERT_EQ(displays.size(), 1u);
    const DisplayInfo& d = displays.front();
    EXPECT_NE(d.id, 0u);
    EXPECT_FALSE(d.name.empty());
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    // The other tests rely on this screen size for their window positions.
    EXPECT_EQ(d.width, 1920u);
    EXPECT_EQ(d.height, 1080u);
    EXPECT_TRUE(d.main);
    EXPECT_EQ(service_->display(0), d);
    EXPECT_EQ(service_->display(d.id), d);
    // With a single display, the ID next to its own belongs to none, so the lookup has to come
    // back empty.
    EXPECT_FALSE(service_->display(d.id + 1).has_value());
}

TEST_F(X11Capture, PointerLocationFollowsThePointer) {
    screen_->warpPointer(321, 654);
    const auto location = service_->pointerLocation();
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->x, 321);
    EXPECT_EQ(location->y, 654);
}

TEST_F(X11Capture, FramesHoldExactlyWhatIsOnScreen) {
    // 256 x 128 keeps every pixel of the pattern distinct, so a shifted row or column or swapped
    // channels would show up as wrong pixels.
    const PixelRect area{300, 200, 256, 128};
    screen_->patternWindow(area);
    // The window ends exactly at 1920 x 1080, so a picture cut short in its last rows or columns
    // fails the check below.
    screen_->window({1900, 1070, 20, 10}, green);  // the bottom-right corner
    FrameCollector collector(*service_, plainSettings());
    const Picture picture = collector.next();
    ASSERT_EQ(picture.width, 1920u);
    ASSERT_EQ(picture.height, 1080u);
    EXPECT_LE(picture.hostTime, recordingHostTime());
    int wrong = 0;
    for (int32_t y = 0; y < area.height; ++y) {
        for (int32_t x = 0; x < area.width; ++x) {
            // At x = 200, y = 100 inside the area, x xor y is 172, so the pixel must read
            // 0xAC64C8.
            const uint32_t expected = uint32_t(uint8_t(x ^ y)) << 16 | uint32_t(y) << 8 | uint32_t(x);
            wrong += picture.rgb(area.x + x, area.y + y) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(picture.countOther({1900, 1070, 20, 10}, green), 0);
}

struct ExclusionCase {
    const char* name;
    std::optional<uint32_t> windowPid;  // _NET_WM_PID of the window; none = not labelled
    bool excludesOwnWindows;
    bool listed;                        // the window's ID is passed explicitly
    // True expects black over the whole window, false its own red.
    bool hidden;
};

class X11Exclusion : public X11Capture, public ::testing::WithParamInterface<ExclusionCase> {};

TEST_P(X11Exclusion, PaintsOverOnlyOurWindows) {
    const auto& c = GetParam();
    const PixelRect ours{400, 300, 200, 150};
    const PixelRect neighbour{700, 300, 100, 100};
    std::optional<uint32_t> pid;
    // 0 in the table stands for this test's own process, whose ID is known only at run time; other
    // values are used as they are.
    if (c.windowPid) pid = *c.windowPid == 0 ? uint32_t(getpid()) : *c.windowPid;
    const xcb_window_t window = screen_->window(ours, red, true, pid);
    // Labelled as process 1, this window must keep its colour in all cases, whatever happens to
    // the one beside it.
    screen_->window(neighbour, green, true, uint32_t(1));
    ScreenCaptureSettings settings = plainSettings();
    settings.excludesOwnWindows = c.excludesOwnWindows;
    if (c.listed) settings.excludedWindows = {window};
    FrameCollector collector(*service_, settings);
    const Picture picture = collector.next();
    EXPECT_EQ(picture.countOther(ours, c.hidden ? black : red), 0);
    EXPECT_EQ(picture.countOther(neighbour, green), 0);
}

// The process ID counts only with excludesOwnWindows on, and a window without one is not taken for
// ours. A window listed by its ID is hidden regardless of its label and of that setting.
INSTANTIATE_TEST_SUITE_P(
    Windows, X11Exclusion,
    ::testing::Values(ExclusionCase{"ours", 0u, true, false, true},
                      ExclusionCase{"oursNotExcluded", 0u, false, false, false},
                      ExclusionCase{"otherProcess", 1u, true, false, false},
                      ExclusionCase{"unlabelled", std::nullopt, true, false, false},
                      ExclusionCase{"listed", std::nullopt, false, true, true},
                      ExclusionCase{"listedOtherProcess", 1u, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Capture, WindowsStackedAboveOursStayVisible) {
    const PixelRect ours{400, 300, 200, 150};
    const PixelRect above{500, 350, 200, 150};
    screen_->window(ours, red, true, uint32_t(getpid()));
    screen_->window(above, green, true, uint32_t(1));
    ScreenCaptureSettings settings = plainSettings();
    settings.excludesOwnWindows = true;
    FrameCollector collector(*service_, settings);
    const Picture picture = collector.next();
    EXPECT_EQ(picture.countOther(above, green), 0);
    // Our window spans 400 to 600 by 300 to 450 and the other one covers it from 500, 350 on. What
    // is left of ours is an L, checked as two rectangles: the left 100 columns in full height and
    // the 50 rows above the overlap.
    EXPECT_EQ(picture.countOther({400, 300, 100, 150}, black), 0);
    EXPECT_EQ(picture.countOther({500, 300, 100, 50}, black), 0);
}

TEST_F(X11Capture, PointerIsDrawnOnlyWhenAsked) {
    const PixelRect area{800, 400, 200, 200};
    const uint32_t blue = 0x3366CC;
    const xcb_window_t window = screen_->window(area, blue);
    screen_->crosshairCursor(window);
    screen_->warpPointer(900, 500);
    // 64 x 64 pixels centred on the pointer: 868 + 32 = 900 and 468 + 32 = 500.
    const PixelRect around{868, 468, 64, 64};

    ScreenCaptureSettings settings = plainSettings();
    settings.showsCursor = true;
    FrameCollector collector(*service_, settings);
    // More than 10 differing pixels show that a cursor was drawn without tying the test to its
    // exact shape.
    EXPECT_GT(collector.next().countOther(around, blue), 10);

    settings.showsCursor = false;
    // The new settings go to the running capturer, without a restart.
    collector.capturer().update(settings);
    // One frame may already have been under way; the one after it is new.
    collector.next();
    EXPECT_EQ(collector.next().countOther(around, blue), 0);
}

TEST_F(X11Capture, UnchangedScreenGivesIdleFrames) {
    screen_->window({100, 100, 50, 50}, red);
    // Keeps one frame from the very start, as only the first frame of the run has to be complete
    // with nothing changing on screen.
    FrameCollector collector(*service_, plainSettings(), 1);
    const auto first = collector.firstFrames();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status, ScreenFrameStatus::complete);
    // The server may still be drawing during the first grab: look from the
    // first frame that shows the window on.
    const auto settled = collector.framesFrom(recordingHostTime(), 6);
    // Index of the first frame that shows the window in full. If that is frame 0, frame 1 has to
    // be idle.
    size_t drawn = 0;
    while (drawn < settled.size() && settled[drawn].countOther({100, 100, 50, 50}, red) != 0) ++drawn;
    ASSERT_LT(drawn + 1, settled.size());
    EXPECT_EQ(settled[drawn + 1].status, ScreenFrameStatus::idle);
    EXPECT_EQ(settled[drawn + 1].countOther({100, 100, 50, 50}, red), 0);  // idle frames still carry the picture
    // A grab stamped just before the change may already show it: keep frames
    // from before the change on. The first that shows the new window is
    // complete, and the one after it idle again.
    collector.collect(recordingHostTime(), 8);
    // Mapping happens while the collection is already open, so the eight frames may begin with
    // some that still show the old screen.
    screen_->window({200, 100, 50, 50}, green);
    const auto frames = collector.collected();
    size_t shown = 0;
    while (shown < frames.size() && frames[shown].countOther({200, 100, 50, 50}, green) != 0) ++shown;
    // There has to be a frame after the one that shows the change, since its status is checked
    // too.
    ASSERT_LT(shown + 1, frames.size());
    EXPECT_EQ(frames[shown].status, ScreenFrameStatus::complete);
    EXPECT_EQ(frames[shown + 1].status, ScreenFrameStatus::idle);
}

TEST_F(X11Capture, FramesNeverComeCloserThanTheInterval) {
    ScreenCaptureSettings settings = plainSettings();
    // 0.04 s with 5 % tolerance: two frames may not be less than 38 ms apart. Longer gaps pass, as
    // only the lower limit is tested.
    settings.frameInterval = 0.04;
    FrameCollector collector(*service_, settings);
    const auto times = collector.waitForFrames(8);
    ASSERT_GE(times.size(), 8u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.95 * 0.04) << i;
}

TEST_F(X11Capture, NoFrameAfterStop) {
    FrameCollector collector(*service_, plainSettings());
    collector.waitForFrames(2);
    collector.capturer().stop();
    // Read after stop() has returned, so a frame delivered while stopping is still counted; from
    // here on the number must stay the same.
    const int stopped = collector.frames();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(collector.frames(), stopped);
}

TEST_F(X11Capture, StartRefusesWhatCannotBeCaptured) {
    SerialQueue queue("tessam.capture");
    const auto displays = service_->displays();
    auto capturer = service_->makeCapturer();
    // The callbacks can be empty because start() has to throw before there is a frame or an error
    // to deliver.
    EXPECT_THROW(capturer->start(displays.front().id + 1, plainSettings(), queue, {}, {}), PlatformError);

    // Making the capturer must work without a server; the failure belongs to start(). The service
    // is a temporary that is gone after this line, so the capturer has to manage without it.
    auto unreachable = X11ScreenService(":9999").makeCapturer();
    EXPECT_THROW(unreachable->start(0, plainSettings(), queue, {}, {}), PlatformError);
    EXPECT_THROW(X11ScreenService(":9999").displays(), PlatformError);
    // Unlike displays(), the pointer location reports an unreachable server by an empty result,
    // not by throwing.
    EXPECT_FALSE(X11ScreenService(":9999").pointerLocation().has_value());
}

TEST_F(X11Capture, LosingTheServerEndsTheCaptureWithAReason) {
    FrameCollector collector(*service_, plainSettings());
    // Waits for a frame first, so that the loss hits a running capture and not its start.
    collector.waitForFrames(1);
    server_->kill();
    const auto error = collector.waitForError();
    ASSERT_TRUE(error.has_value());
    // The text is compared literally, so a new wording in the capturer needs a change here too.
    EXPECT_EQ(*error, "Se perdió la conexión con el servidor gráfico X11.");
    const int after = collector.frames();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(collector.frames(), after);
}

// Under a window manager our window sits in a frame with a title bar: the
// whole frame goes.
TEST(X11CaptureManaged, FramedWindowIsPaintedOverWithItsDecorations) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
    test::PrivateXServer server(true);
    TestScreen screen(server.displayName());
    X11ScreenService service(server.displayName());
    // Without override-redirect the window manager takes charge of the window and can put a frame
    // around it.
    const xcb_window_t window = screen.window({300, 300, 300, 200}, red, false, uint32_t(getpid()));
    const PixelRect frame = screen.topLevelRect(window);
    // The window alone has 60000 pixels, so a larger rectangle proves that there is a frame;
    // otherwise the test would say nothing about decorations.
    ASSERT_GT(frame.width * frame.height, 300 * 200) << "openbox put no frame around the window";

    FrameCollector shown(service, plainSettings());
    const Picture visible = shown.next();
    // Shows first that the frame is visible when nothing is excluded, so the black area below is
    // the work of the exclusion and was not there anyway.
    EXPECT_GT(visible.countOther(frame, black), 300 * 200);

    ScreenCaptureSettings settings = plainSettings();
    settings.excludesOwnWindows = true;
    FrameCollector hidden(service, settings);
    EXPECT_EQ(hidden.next().countOther(frame, black), 0);
}

// The same behaviour whether the capture learns what changed from the
// server (DAMAGE) or compares whole frames, as it does without DAMAGE.
using ChangeDetection = X11ScreenCapturer::ChangeDetection;

// Serves as test name, or as the first part of one, so it must stay free of spaces and
// punctuation.
std::string detectionName(ChangeDetection detection) {
    return detection == ChangeDetection::serverDamage ? "serverDamage" : "wholeComparison";
}

class X11CaptureDetection : public X11Capture, public ::testing::WithParamInterface<ChangeDetection> {
protected:
    // Creates the capturer directly rather than through the service, because here the test chooses
    // how changes are detected.
    std::shared_ptr<ScreenCapturer> makeCapturer() { return X11ScreenCapturer::create(server_->displayName(), GetParam()); }
};

// A few small changes one after the other, in different rows: the frame that
// first shows each is complete and the ones after it idle, and every frame is
// exactly the screen as the server reads it, however little was read anew.
TEST_P(X11CaptureDetection, SmallChangesGiveOneCompleteFrameAndExactPictures) {
    const xcb_window_t window = screen_->window({100, 100, 600, 400}, red);
    FrameCollector collector(makeCapturer(), plainSettings());
    collector.next();
    // The whole screen before the first change; after each step it moves on to the state that step
    // left behind.
    std::vector<uint8_t> truth = screen_->screenshot();
    for (int step = 0; step < 4; ++step) {
        // The spots run from 20, 30 to 290, 240, all inside the 600 x 400 window and without
        // sharing a row, so each step changes a new part of the screen.
        const PixelRect spot{20 + 90 * step, 30 + 70 * step, 8, 4};  // window coordinates
        // Gives 0x102030, 0x204060, 0x306090 and 0x4080C0: no channel overflows into the next, and
        // each differs from the red around it.
        const uint32_t colour = 0x102030u * uint32_t(step + 1);
        collector.collect(recordingHostTime(), 8);
        // A frame is stamped before its pixels are read: one on its way now
        // could show the change, and the first kept frame would then be idle.
        collector.waitForFirstKept();
        screen_->fill(window, spot, colour);
        // fill() has waited for the server, so a frame stamped at or after this time has to show
        // the new colour.
        const double changed = recordingHostTime();
        const std::vector<uint8_t> before = truth;
        truth = screen_->screenshot();
        const auto frames = collector.collected();
        const PixelRect onScreen{spot.x + 100, spot.y + 100, spot.width, spot.height};
        size_t shown = 0;
        while (shown < frames.size() && frames[shown].countOther(onScreen, colour) != 0) ++shown;
        ASSERT_LT(shown + 1, frames.size()) << "step " << step;
        for (size_t i = 0; i < frames.size(); ++i) {
            // The whole picture is compared, not just the spot: frames before the change must
            // equal the old screenshot and the later ones the new one. A part wrongly left out
            // when reading anew would show here.
            EXPECT_EQ(frames[i].countOther(i < shown ? before : truth), 0) << "step " << step << " frame " << i;
            if (i < shown) {
                EXPECT_LT(frames[i].hostTime, changed) << "a frame taken after the change misses it; step " << step;
            } else {
                const auto expected = i == shown ? ScreenFrameStatus::complete : ScreenFrameStatus::idle;
                EXPECT_EQ(frames[i].status, expected) << "step " << step << " frame " << i;
            }
        }
    }
}

// Moving the pointer changes no pixel on the server: the capture still
// draws it at its new place and clears the old one.
TEST_P(X11CaptureDetection, MovedPointerIsDrawnAtItsNewPlaceOnly) {
    const uint32_t blue = 0x3366CC;
    // The window is large enough to hold both pointer positions, so the cursor and the fill around
    // it are the same at each.
    const xcb_window_t window = screen_->window({800, 400, 600, 300}, blue);
    screen_->crosshairCursor(window);
    screen_->warpPointer(900, 500);
    ScreenCaptureSettings settings = plainSettings();
    settings.showsCursor = true;
    FrameCollector collector(makeCapturer(), settings);
    // Both squares are centred on a pointer position, 900, 500 and 1200, 600, and do not overlap.
    const PixelRect first{868, 468, 64, 64};
    const PixelRect second{1168, 568, 64, 64};
    EXPECT_GT(collector.next().countOther(first, blue), 10);
    screen_->warpPointer(1200, 600);
    // The pointer has moved on the server by the time the clock is read, so already the first of
    // these frames must show it at the new place.
    for (const auto& frame : collector.framesFrom(recordingHostTime(), 2)) {
        EXPECT_EQ(frame.countOther(first, blue), 0);
        EXPECT_GT(frame.countOther(second, blue), 10);
    }
}

// Our window changes while the capture runs; the frames taken from then on
// paint it over where it is now, and show what is under it where it was.
struct OwnChangeCase {
    const char* name;
    // When false, `change` creates the window itself and labelledAtStart is not looked at.
    bool shownAtStart;      // our window is up before the capture starts
    bool labelledAtStart;   // and carries our process ID
    // Takes the window by reference, since a case that creates it stores the new ID there.
    std::function<void(TestScreen&, xcb_window_t&)> change;
    std::vector<std::pair<PixelRect, uint32_t>> expected;  // colour of each area afterwards
};

// GoogleTest finds this function by its name and prints the case name in messages instead of the
// raw bytes of the struct.
void PrintTo(const OwnChangeCase& c, std::ostream* os) { *os << c.name; }

const PixelRect ownRect{400, 300, 200, 150};

// The areas follow from ownRect, which spans 400 to 600 by 300 to 450. Shrunk to 100 x 50, the
// window leaves an L behind: the right 100 columns in full height and the 100 rows below it, both
// green again. The moved window starts at 900, 500, clear of the old place, so all of ownRect must
// turn green.
const OwnChangeCase ownChanges[] = {
    {"appears", false, true,
     [](TestScreen& screen, xcb_window_t& w) { w = screen.window(ownRect, red, true, uint32_t(getpid())); },
     {{ownRect, black}}},
    {"moves", true, true, [](TestScreen& screen, xcb_window_t& w) { screen.configure(w, {900, 500, 200, 150}); },
     {{{900, 500, 200, 150}, black}, {ownRect, green}}},
    {"grows", true, true, [](TestScreen& screen, xcb_window_t& w) { screen.configure(w, {400, 300, 350, 260}); },
     {{{400, 300, 350, 260}, black}}},
    {"shrinks", true, true, [](TestScreen& screen, xcb_window_t& w) { screen.configure(w, {400, 300, 100, 50}); },
     {{{400, 300, 100, 50}, black}, {{500, 300, 100, 150}, green}, {{400, 350, 100, 100}, green}}},
    {"unmapped", true, true, [](TestScreen& screen, xcb_window_t& w) { screen.unmap(w); }, {{ownRect, green}}},
    {"labelled ours", true, false, [](TestScreen& screen, xcb_window_t& w) { screen.label(w, uint32_t(getpid())); },
     {{ownRect, black}}},
    {"covered by another program", true, true,
     [](TestScreen& screen, xcb_window_t&) { screen.window({450, 350, 100, 50}, 0x3366CC, true, uint32_t(1)); },
     {{{450, 350, 100, 50}, 0x3366CC}, {{400, 300, 50, 150}, black}, {{550, 300, 50, 150}, black}}},
};

// Each change runs with each way of detecting changes: 2 x 7 = 14 tests.
class X11OwnWindowChange
    : public X11Capture,
      public ::testing::WithParamInterface<std::tuple<ChangeDetection, OwnChangeCase>> {};

TEST_P(X11OwnWindowChange, IsPaintedOverFromTheNextFrameOn) {
    const auto& [detection, c] = GetParam();
    // Gives the area under our window a known colour. It is labelled as process 1 so that it is
    // not painted over itself.
    screen_->window({0, 0, 1920, 1080}, green, true, uint32_t(1));  // another program's full-screen window
    xcb_window_t ours = XCB_NONE;
    if (c.shownAtStart) {
        ours = screen_->window(ownRect, red, true, c.labelledAtStart ? std::optional(uint32_t(getpid())) : std::nullopt);
    }
    ScreenCaptureSettings settings = plainSettings();
    settings.excludesOwnWindows = true;
    FrameCollector collector(X11ScreenCapturer::create(server_->displayName(), detection), settings);
    // Waiting for a frame here makes sure that the capture is running before the window changes. A
    // window without a label still shows red at this point.
    const Picture start = collector.next();
    if (c.shownAtStart) {
        EXPECT_EQ(start.countOther(ownRect, c.labelledAtStart ? black : red), 0);
    }
    c.change(*screen_, ours);
    // The changes in the table wait for the server before they return, so all three frames are
    // taken after the change and each of them must show it; a late first frame is a failure.
    const auto frames = collector.framesFrom(recordingHostTime(), 3);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        for (const auto& [area, colour] : c.expected) {
            EXPECT_EQ(frames[i].countOther(area, colour), 0)
                << "frame " << i << " area " << area.x << "," << area.y << " " << area.width << "x" << area.height;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Detections, X11CaptureDetection,
                         ::testing::Values(ChangeDetection::serverDamage, ChangeDetection::wholeComparison),
                         [](const auto& info) { return detectionName(info.param); });

// The name joins both parameters, as in "serverDamage_moves". Some case names contain spaces, so
// the result goes through caseName first.
INSTANTIATE_TEST_SUITE_P(Changes, X11OwnWindowChange,
                         ::testing::Combine(::testing::Values(ChangeDetection::serverDamage,
                                                              ChangeDetection::wholeComparison),
                                            ::testing::ValuesIn(ownChanges)),
                         [](const auto& info) {
                             return test::caseName(detectionName(std::get<0>(info.param)) + "_" +
                                                   std::get<1>(info.param).name);
                         });

// Under a window manager a window that appears is put in a frame first, and
// one that moves is moved by the window manager: the whole frame goes, from
// the first frame after it settled.
class X11ManagedChange : public ::testing::TestWithParam<ChangeDetection> {};

TEST_P(X11ManagedChange, FramedWindowIsPaintedOverWhenItAppearsAndMoves) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
    test::PrivateXServer server(true);
    TestScreen screen(server.displayName());
    // Here the root's own colour takes the place of a background window, and it must not be black,
    // or the spot the frame has left could not be told from one painted over.
    screen.paintDesktop(green);
    ScreenCaptureSettings settings = plainSettings();
    settings.excludesOwnWindows = true;
    FrameCollector collector(X11ScreenCapturer::create(server.displayName(), GetParam()), settings);
    // Makes sure that the capture was running before our window existed.
    collector.next();

    const xcb_window_t window = screen.window({300, 300, 300, 200}, red, false, uint32_t(getpid()));
    // Asked from the server, because the window manager decides on the place and size of the
    // frame.
    const PixelRect frame = screen.topLevelRect(window);
    ASSERT_GT(frame.width * frame.height, 300 * 200) << "openbox put no frame around the window";
    for (const auto& picture : collector.framesFrom(recordingHostTime(), 2)) {
        EXPECT_EQ(picture.countOther(frame, black), 0);
    }

    // Away from where openbox placed it.
    screen.configure(window, {frame.x > 800 ? 50 : 1400, 100, 300, 200});
    // configure() returns before the window manager has acted, so the frame's position is polled,
    // for 200 tries of 10 ms at most, about 2 s.
    PixelRect moved = frame;
    for (int i = 0; i < 200 && moved == frame; ++i) {
        std::this_thread::sleep_for(10ms);
        moved = screen.topLevelRect(window);
    }
    ASSERT_NE(moved, frame) << "openbox did not move the window";
    // With any overlap the old place could not be all green and the new one all black at the same
    // time.
    ASSERT_TRUE(moved.intersected(frame).empty()) << moved.x << "," << moved.y << " " << frame.x << "," << frame.y;
    screen.sync();
    for (const auto& picture : collector.framesFrom(recordingHostTime(), 2)) {
        EXPECT_EQ(picture.countOther(moved, black), 0);
        EXPECT_EQ(picture.countOther(frame, green), 0);  // where it was, what is under it
    }
}

INSTANTIATE_TEST_SUITE_P(Detections, X11ManagedChange,
                         ::testing::Values(ChangeDetection::serverDamage, ChangeDetection::wholeComparison),
                         [](const auto& info) { return detectionName(info.param); });

}  // namespace
}  // namespace tessam
