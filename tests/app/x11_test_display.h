#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace tessam {

// A client connection of the test's own to the X display, to look at windows
// and act on them as another program (or the user through the window manager) would.
class X11TestDisplay {
public:
    X11TestDisplay() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~X11TestDisplay() { xcb_disconnect(connection_); }

    bool connected() const { return root_ != 0; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const char* name) const {
        auto reply = take(xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name),
                                                nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // The values of a 32-bit property (atoms, cardinals, window ids).
    std::vector<uint32_t> property32(xcb_window_t window, const char* name) const {
        auto reply = take(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        if (!reply || reply->format != 32) return {};
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }

    bool hasAtom(xcb_window_t window, const char* property, const char* value) const {
        const xcb_atom_t wanted = atom(value);
        for (uint32_t found : property32(window, property)) {
            if (found == wanted) return true;
        }
        return false;
    }

    struct Geometry {
        int x, y, width, height;
    };
    // Position on the root window and size of a window's client area.
    std::optional<Geometry> geometry(xcb_window_t window) const {
        auto size = take(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        if (!size) return std::nullopt;
        auto place = take(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
        if (!place) return std::nullopt;
        return Geometry{place->dst_x, place->dst_y, size->width, size->height};
    }

    bool mapped(xcb_window_t window) const {
        auto reply = take(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    xcb_window_t inputFocus() const {
        auto reply = take(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return reply ? reply->focus : 0;
    }

    // Asks for a new size, as another client would; the window manager decides.
    void requestSize(xcb_window_t window, uint32_t width, uint32_t height) const {
        const uint32_t values[] = {width, height};
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(connection_);
    }

    // What the window manager sends when the user closes a window.
    void requestClose(xcb_window_t window) const {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    // Maps a plain window of this client and gives it the keyboard.
    xcb_window_t makeFocusedWindow() const {
        const xcb_window_t window = xcb_generate_id(connection_);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 10, 10, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection_, window);
        xcb_flush(connection_);
        return window;
    }

    void focus(xcb_window_t window) const {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }

private:
    template <typename T>
    static std::unique_ptr<T, decltype(&std::free)> take(T* reply) {
        return std::unique_ptr<T, decltype(&std::free)>(reply, &std::free);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

}  // namespace tessam
