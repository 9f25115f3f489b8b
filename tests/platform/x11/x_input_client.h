#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

namespace tessam::test {

// A second X client on the test's server: it reads back what input reached
// the server, holds the keyboard like another program would, and produces
// input of its own.
class XInputClient {
public:
    struct Button {
        std::uint8_t button;
        bool pressed;
        friend bool operator==(const Button&, const Button&) = default;
    };
    struct Key {
        std::uint8_t keycode;
        std::uint16_t state;
    };

    explicit XInputClient(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("test client cannot connect to " + display);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~XInputClient() { xcb_disconnect(c_); }
    XInputClient(const XInputClient&) = delete;
    XInputClient& operator=(const XInputClient&) = delete;

    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return screen_->root; }

    std::pair<int, int> pointer() {
        auto* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root()), nullptr);
        std::pair<int, int> at{reply->root_x, reply->root_y};
        std::free(reply);
        return at;
    }
    // The server's modifier and button state (ShiftMask, Button1Mask, ...).
    std::uint16_t state() {
        auto* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root()), nullptr);
        const std::uint16_t mask = reply->mask;
        std::free(reply);
        return mask;
    }
    bool keyDown(std::uint8_t keycode) {
        auto* reply = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
        const bool down = (reply->keys[keycode / 8] >> (keycode % 8)) & 1;
        std::free(reply);
        return down;
    }

    // A window over the whole screen with the keyboard focus, that records
    // the keys and buttons it is sent.
    xcb_window_t focusedWindow() {
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {0x202020, 1,
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS |
                                            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root(), 0, 0, screen_->width_in_pixels,
                          screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, window_);
        waitViewable(window_);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
        return window_;
    }

    void waitViewable(xcb_window_t window) {
        for (int i = 0; i < 200; ++i) {
            auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (viewable) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("window never became viewable");
    }

    // Reads what has reached the window until `done` holds or two seconds pass.
    bool readUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            sync();
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                record(event);
                std::free(event);
            }
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Everything that has reached the window by now.
    void readAll() {
        sync();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            record(event);
            std::free(event);
        }
    }

    // The text (UTF-8) the recorded key presses type on the server's
    // keyboard map, shift and AltGr (Mod5) counted; dead keys type nothing.
    std::string text() {
        std::string out;
        for (const auto& key : keys) appendUtf8(out, characterOf(keysymOf(key.keycode, column(key.state))));
        return out;
    }

    // A key that gives `keysym` on the server's keyboard map, and its column
    // there: 0 plain, 1 shift, 4 AltGr, 5 AltGr and shift.
    std::optional<std::pair<std::uint8_t, int>> keyTyping(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, std::uint8_t(count)), nullptr);
        std::optional<std::pair<std::uint8_t, int>> found;
        if (!reply) return found;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        for (int column : {0, 1, 4, 5}) {
            for (int i = 0; i < count && !found && column < per; ++i) {
                if (syms[i * per + column] == keysym)
                    found = std::pair{std::uint8_t(setup->min_keycode + i), column};
            }
        }
        std::free(reply);
        return found;
    }

    // Holds the keyboard as a lock screen would; false when someone else has it.
    bool grabKeyboard() {
        auto* reply = xcb_grab_keyboard_reply(
            c_, xcb_grab_keyboard(c_, 0, root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        return grabbed;
    }
    void ungrabKeyboard() {
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        sync();
    }
    // Whether this client could take the keyboard now (it gives it back at once).
    bool keyboardFree() {
        const bool free = grabKeyboard();
        if (free) ungrabKeyboard();
        return free;
    }

    // Input posted by this client through XTEST, as a program like xdotool posts it.
    void injectKey(std::uint8_t keycode) {
        xcb_test_fake_input(c_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void injectClick(std::uint8_t button) {
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void injectMove(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), std::int16_t(x), std::int16_t(y), 0);
        sync();
    }

    // A key press and release that the server takes from its own keyboard
    // device ("Xvfb keyboard"), not from an XTEST device: XTEST's older
    // request form names the device an event comes from, and the server
    // then treats it as that device's input, as if a hand had typed it.
    void typeOnServerKeyboard(std::uint8_t keycode) {
        const auto device = deviceNamed("Xvfb keyboard");
        if (!device) throw std::runtime_error("the server has no keyboard of its own");
        const auto* xinput = xcb_get_extension_data(c_, &xcb_input_id);
        // XInput 1's DeviceKeyPress and DeviceKeyRelease event codes.
        const std::uint8_t press = xinput->first_event + 1;
        const std::uint8_t release = xinput->first_event + 2;
        xcb_test_fake_input(c_, press, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, *device);
        xcb_test_fake_input(c_, release, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, *device);
        sync();
    }

    // The character of a keysym: Latin-1 and Unicode keysyms and the euro; 0 for others.
    static char32_t characterOf(std::uint32_t keysym) {
        if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return char32_t(keysym);
        if (keysym >= 0x1000100 && keysym <= 0x110ffff) return char32_t(keysym - 0x1000000);
        if (keysym == 0x20ac) return U'\u20ac';
        return 0;
    }

    // The keysym of a character.
    static std::uint32_t keysymOfCharacter(char32_t c) {
        if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return std::uint32_t(c);
        return c == U'\u20ac' ? 0x20ac : 0x1000000 + std::uint32_t(c);
    }

    static void appendUtf8(std::string& out, char32_t c) {
        if (c == 0) return;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        }
    }

    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    std::vector<Key> keys;
    std::vector<Button> buttons;

private:
    void record(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
            case XCB_KEY_PRESS: {
                const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
                keys.push_back({key->detail, key->state});
                break;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                const auto* button = reinterpret_cast<const xcb_button_press_event_t*>(event);
                buttons.push_back({button->detail, (event->response_type & 0x7f) == XCB_BUTTON_PRESS});
                break;
            }
            default: break;
        }
    }

    // The core map's columns: group 1's first two levels, group 2's, then group 1's third and fourth.
    static int column(std::uint16_t state) {
        return ((state & XCB_MOD_MASK_5) ? 4 : 0) + ((state & XCB_MOD_MASK_SHIFT) ? 1 : 0);
    }

    std::uint32_t keysymOf(std::uint8_t keycode, int column) {
        auto* reply = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, keycode, 1), nullptr);
        std::uint32_t keysym = 0;
        if (reply) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            if (column >= reply->keysyms_per_keycode || (column % 2 == 1 && syms[column] == 0)) column &= ~1;
            if (column < reply->keysyms_per_keycode) keysym = syms[column];
            std::free(reply);
        }
        return keysym;
    }

    std::optional<std::uint8_t> deviceNamed(const std::string& name) {
        // XInput 2 answers only clients that said which version they speak.
        std::free(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
        auto* reply = xcb_input_xi_query_device_reply(c_, xcb_input_xi_query_device(c_, XCB_INPUT_DEVICE_ALL), nullptr);
        std::optional<std::uint8_t> found;
        if (!reply) return found;
        for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem; xcb_input_xi_device_info_next(&it)) {
            const std::string deviceName(xcb_input_xi_device_info_name(it.data),
                                         size_t(xcb_input_xi_device_info_name_length(it.data)));
            if (deviceName == name) found = std::uint8_t(it.data->deviceid);
        }
        std::free(reply);
        return found;
    }

    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    xcb_window_t window_ = XCB_NONE;
};

}  // namespace tessam::test
