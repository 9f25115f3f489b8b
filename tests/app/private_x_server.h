/*
 * Starts Xvfb and openbox as child processes for the whole test run when TESSAM_TEST_DISPLAY is
 * set, and points DISPLAY at the new server. gtest calls SetUp before the first test and TearDown
 * after the last. SetUp learns the display number through a pipe, exports it, starts the window
 * manager and then polls the server until the manager has announced itself. Tests ask ready(),
 * which stays false if a step on that path failed.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>

extern char** environ;

namespace tessam {

// An X server and window manager of the test program's own (Xvfb + openbox),
// so that no other test moves the pointer or takes the focus meanwhile. It
// becomes this process's DISPLAY; children inherit it.
class PrivateXServer : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("TESSAM_TEST_DISPLAY")) return;  // the tests say what is missing
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy at descriptor 3, the one -displayfd names, is what Xvfb inherits; the pipe's
        // own ends are close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* xvfb[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1920x1080x24"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
        const bool spawned = posix_spawnp(&server_, "Xvfb", &actions, nullptr, xvfb, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // While this process held the write end, the read below would never reach end of file if
        // Xvfb died without a number.
        close(fds[1]);
        // Xvfb writes its number and a newline: "99\n" gives "99" here and ":99" as the display.
        std::string number;
        char c;
        while (spawned && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!spawned || number.empty()) return;

        display_ = ":" + number;
        // Must come before openbox is spawned, because openbox finds its server through the
        // environ passed to it.
        setenv("DISPLAY", display_.c_str(), 1);
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* openbox[] = {const_cast<char*>("openbox"), nullptr};
        // A failed spawn leaves the pid unspecified, so it is reset and TearDown signals no
        // stranger.
        if (posix_spawnp(&manager_, "openbox", &actions, nullptr, openbox, environ) != 0) manager_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ready_ = manager_ > 0 && waitForWindowManager();
    }

    void TearDown() override {
        // Qt's connection goes first, so that it never sees the server vanish.
        delete QCoreApplication::instance();
        // The manager is stopped and reaped before the server it is connected to.
        for (pid_t* pid : {&manager_, &server_}) {
            if (*pid <= 0) continue;
            kill(*pid, SIGTERM);
            int status = 0;
            waitpid(*pid, &status, 0);
            *pid = -1;
        }
    }

    static bool ready() { return instance().ready_; }
    static PrivateXServer& instance() {
        static auto* server = static_cast<PrivateXServer*>(::testing::AddGlobalTestEnvironment(new PrivateXServer));
        return *server;
    }

private:
    // Tries up to 100 times, 50 ms apart, so it gives up after about five seconds.
    bool waitForWindowManager() {
        xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
        bool found = false;
        if (!xcb_connection_has_error(connection)) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            const char name[] = "_NET_SUPPORTING_WM_CHECK";
            // The length excludes the terminating zero: 25 - 1 = 24. The 0 before it creates the
            // atom if openbox has not done so yet.
            auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
            for (int i = 0; atom && i < 100 && !found; ++i) {
                auto* reply = xcb_get_property_reply(
                    connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
                // Until a manager sets the property on the root window, the reply comes back with
                // length 0.
                found = reply && xcb_get_property_value_length(reply) > 0;
                free(reply);
                if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            free(atom);
        }
        // xcb_connect returns an object even on failure, and that too has to be released here.
        xcb_disconnect(connection);
        return found;
    }

    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string display_;
    bool ready_ = false;
};

// Registered before main() runs, so gtest starts the server before the first test.
inline const bool privateXServerRegistered = (PrivateXServer::instance(), true);

}  // namespace tessam
