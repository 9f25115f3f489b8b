#include "platform/x11/x11_secure_input_probe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace tessam {

namespace {

// Programs that ask for a password with the keyboard held: gpg's and ssh's
// askers, the keyring's and polkit's prompters.
constexpr const char* promptNames[] = {"pinentry", "askpass", "gcr-prompter", "polkit", "keyring-prompt"};
constexpr int minimumPopupSide = 8;
// How often, and how far apart, a grab with no popup is looked at before it counts.
constexpr int bareGrabLooks = 20;
constexpr std::chrono::milliseconds bareGrabLookSpacing{10};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

X11SecureInputProbe::X11SecureInputProbe(std::shared_ptr<X11Connection> connection, SessionLocked sessionLocked)
    : connection_(std::move(connection)), sessionLocked_(std::move(sessionLocked)),
      pidAtom_(connection_->atom("_NET_WM_PID")) {}

bool X11SecureInputProbe::engaged() {
    if (sessionLocked_ && sessionLocked_()) return true;
    // Keys must never reach a prompt, even one that could not take the keyboard.
    if (promptFocused()) return true;
    // A menu moving along a menubar holds the keyboard for a few
    // milliseconds between taking one popup down and putting the next up; a
    // prompt holds it with none for good. Only a grab that stays bare counts.
    for (int look = 1;; ++look) {
        if (!keyboardHeldElsewhere() || menuShowing()) return false;
        if (look == bareGrabLooks) return true;
        std::this_thread::sleep_for(bareGrabLookSpacing);
    }
}

bool X11SecureInputProbe::isPromptName(const std::string& name) {
    const std::string text = lower(name);
    return std::any_of(std::begin(promptNames), std::end(promptNames),
                       [&](const char* prompt) { return text.find(prompt) != std::string::npos; });
}

bool X11SecureInputProbe::keyboardHeldElsewhere() {
    xcb_connection_t* c = connection_->raw();
    auto* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, connection_->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    // No answer counts as taken: input must not go where nobody can tell.
    if (!reply) return true;
    const bool ours = reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (ours) {
        // Given back before this returns: held any longer, the grab would
        // keep the keyboard from the host's own programs, so the release
        // waits for a round trip that the server answers after it.
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    return !ours;
}

bool X11SecureInputProbe::promptFocused() {
    xcb_connection_t* c = connection_->raw();
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!focus) return true;
    xcb_window_t window = focus->focus;
    std::free(focus);
    // The focus may sit on a child of the prompt's window: walk up to the root.
    for (int depth = 0; depth < 8 && window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT &&
                        window != connection_->root();
         ++depth) {
        // Every key waits for this: the parent is asked for with the names.
        const auto treeCookie = xcb_query_tree(c, window);
        const bool prompt = isPromptName(programOf(window));
        auto* tree = xcb_query_tree_reply(c, treeCookie, nullptr);
        if (prompt || !tree) {
            std::free(tree);
            return prompt;
        }
        window = tree->parent;
        std::free(tree);
    }
    return false;
}

std::string X11SecureInputProbe::programOf(xcb_window_t window) {
    xcb_connection_t* c = connection_->raw();
    const auto classCookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    const auto pidCookie = xcb_get_property(c, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1);
    std::string name;
    if (auto* reply = xcb_get_property_reply(c, classCookie, nullptr)) {
        // Instance and class, each ended by a zero byte.
        const char* value = static_cast<const char*>(xcb_get_property_value(reply));
        name.assign(value, size_t(xcb_get_property_value_length(reply)));
        std::replace(name.begin(), name.end(), '\0', ' ');
        std::free(reply);
    }
    if (auto* reply = xcb_get_property_reply(c, pidCookie, nullptr)) {
        if (xcb_get_property_value_length(reply) == 4) {
            const auto pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string program;
            if (std::getline(comm, program)) name += " " + program;
        }
        std::free(reply);
    }
    return name;
}

bool X11SecureInputProbe::menuShowing() {
    xcb_connection_t* c = connection_->raw();
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, connection_->root()), nullptr);
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> attributes(static_cast<size_t>(count));
    std::vector<xcb_get_geometry_cookie_t> geometries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        attributes[size_t(i)] = xcb_get_window_attributes(c, children[i]);
        geometries[size_t(i)] = xcb_get_geometry(c, children[i]);
    }
    // The children come bottom to top: the topmost popup tells. A screen
    // locker's covers the screen, above all; a menu's does not.
    bool menu = false;
    for (int i = 0; i < count; ++i) {
        auto* attr = xcb_get_window_attributes_reply(c, attributes[size_t(i)], nullptr);
        auto* geometry = xcb_get_geometry_reply(c, geometries[size_t(i)], nullptr);
        // Toolkits and window managers keep small helper windows mapped, off
        // the screen or a pixel wide: no popup is that.
        const bool shown = attr && geometry && attr->override_redirect && attr->map_state == XCB_MAP_STATE_VIEWABLE &&
                           attr->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && geometry->width >= minimumPopupSide &&
                           geometry->height >= minimumPopupSide && geometry->x + geometry->width > 0 &&
                           geometry->y + geometry->height > 0 && geometry->x < connection_->rootWidth() &&
                           geometry->y < connection_->rootHeight();
        if (shown) menu = geometry->width < connection_->rootWidth() || geometry->height < connection_->rootHeight();
        std::free(attr);
        std::free(geometry);
    }
    std::free(tree);
    return menu;
}

}  // namespace tessam
