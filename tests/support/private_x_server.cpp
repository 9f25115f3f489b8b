/*
 * Brings up an Xvfb on a display number of the server's own choosing and, if asked, openbox on it.
 * start() reads the number from a pipe, checks that the display accepts connections, and then
 * waits for the window manager in two stages: first its announcement on the root window, then a
 * probe window that really gets mapped. The constructor repeats the whole sequence up to three
 * times and clears away the failed pair in between.
 */
#include "support/private_x_server.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace tessam::test {

namespace {

bool windowManagerReady(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool ready = false;
    if (!xcb_connection_has_error(c)) {
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        // The 1 asks for the atom only if it exists, so the probe does not create it itself. Until
        // some client has, the reply holds XCB_ATOM_NONE. The length leaves out the terminating
        // zero.
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (atom && atom->atom != XCB_ATOM_NONE) {
            auto* prop = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // A window id takes 4 bytes, and a property that is not set yet has length 0.
            ready = prop && xcb_get_property_value_length(prop) >= 4;
            free(prop);
        }
        free(atom);
    }
    // A connection that failed is still an allocated object, so it is disconnected on this path
    // too.
    xcb_disconnect(c);
    return ready;
}

// openbox announces itself before it handles map requests, and drops those
// that come meanwhile: probe with a window until one gets mapped.
bool windowManagerMaps(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    bool mapped = false;
    // Each window gets ten looks 5 ms apart, about 50 ms, before a new one replaces it. A request
    // that was dropped is not handled later, so waiting longer on the same window would not help.
    // A hundred windows make roughly five seconds.
    for (int attempt = 0; attempt < 100 && !mapped; ++attempt) {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_map_window(c, probe);
        for (int i = 0; i < 10 && !mapped; ++i) {
            auto* attr = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, probe), nullptr);
            mapped = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attr);
            if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        xcb_destroy_window(c, probe);
    }
    // The reply to this request arrives after the server has handled those queued before it, so
    // the last probe window is destroyed before the caller goes on.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return mapped;
}

}  // namespace

PrivateXServer::PrivateXServer(bool windowManager) {
    // Servers and window managers starting side by side now and then trip
    // over each other; a fresh pair usually comes up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start(windowManager)) return;
        kill();
    }
    throw std::runtime_error(windowManager ? "Xvfb with openbox did not start" : "Xvfb did not start");
}

bool PrivateXServer::start(bool windowManager) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    server_ = std::make_unique<ChildProcess>(
        // -noreset: a server whose last client leaves would otherwise restart
        // and refuse connections meanwhile.
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::string>{}, std::string{}, fds[1]);
    // While this process held a write end, read would not report end of file if Xvfb died, and the
    // loop below would run to its deadline.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // Waiting in slices of 100 ms lets the loop check the deadline even if nothing arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        // The number may come in pieces, so reading goes on until the newline. "99\n" becomes the
        // display name ":99".
        number.append(buffer, size_t(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) return false;
    displayName_ = ":" + number;
    xcb_connection_t* probe = xcb_connect(displayName_.c_str(), nullptr);
    const bool reachable = !xcb_connection_has_error(probe);
    xcb_disconnect(probe);
    if (!reachable) return false;
    if (!windowManager) return true;

    windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"},
                                                    std::map<std::string, std::string>{{"DISPLAY", displayName_}});
    // Up to 500 rounds of 10 ms, about five seconds, cut short if openbox exits.
    for (int i = 0; i < 500 && !windowManagerReady(displayName_); ++i) {
        if (!windowManager_->running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop also ends when its rounds run out, so readiness is asked again. The mapping probe
    // comes last because it relies on a window manager being there.
    return windowManager_->running() && windowManagerReady(displayName_) && windowManagerMaps(displayName_);
}

PrivateXServer::~PrivateXServer() {
    // openbox is a client of the server, so it goes first.
    windowManager_.reset();
    server_.reset();
}

void PrivateXServer::kill() {
    windowManager_.reset();
    // The stopped server object stays until the next start() replaces it or the destructor runs.
    if (server_) server_->stop();
}

}  // namespace tessam::test
