/*
 * Checks when the secure-input probe reports itself engaged, against a private X server on which a
 * second client plays the other programs. Each table row stages a scene through that client (a
 * keyboard grab, popups, a focused window, a blanked screen) and then asks the probe twice. The
 * probe has a connection of its own, and the server keeps no order between connections, so each
 * staging step ends in a round trip before the question is put. A separate test covers the short
 * gap between two popups while the keyboard stays held.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/x11/x11_secure_input_probe.h"
#include "platform/x11/x_input_client.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"

namespace tessam {
namespace {

enum class Popup { none, menu, fullScreen, menuUnderFullScreen, helperWindows };

struct ProbeCase {
    const char* name;
    std::optional<bool> sessionLocked;  // none: nothing tells the session's lock
    // Held by the other client through an active grab on the root window, so it doesn't depend on
    // any popup staying mapped.
    bool keyboardTaken;
    bool screenBlank;
    // The answer expected from the probe, both times it is asked.
    bool engaged;
    Popup popup = Popup::none;              // override-redirect windows mapped meanwhile
    // With null no such window is mapped and the focus stays where the server put it.
    const char* focusedProgram = nullptr;  // WM_CLASS of a window with the focus
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProbeCase; without it a failing case would be printed as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class X11SecureInputProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// A mapped window of `client`: override-redirect like a menu or a locker, or
// an ordinary one with a WM_CLASS.
xcb_window_t mapWindow(test::XInputClient& client, std::uint16_t width, std::uint16_t height, bool overrideRedirect,
                       const std::string& wmClass = {}) {
    xcb_connection_t* c = client.connection();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client.root(), 10, 10, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    if (!wmClass.empty()) {
        // WM_CLASS is two strings, instance and class, each ended by a null that counts in the
        // length: "xterm" gives 5 + 1 + 5 + 1 = 12 bytes. It is set before the window is mapped,
        // so the window is never on screen without its class.
        const std::string value = wmClass + '\0' + wmClass + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(value.size()), value.data());
    }
    xcb_map_window(c, window);
    // Polls the server, which also sends the buffered requests above, and throws after 200 tries 5
    // ms apart, about a second.
    client.waitViewable(window);
    return window;
}

TEST_P(X11SecureInputProbeTest, EngagedOnlyForALockedSessionAPromptOrAKeyboardTakenWithoutAMenu) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
    const auto& c = GetParam();
    test::PrivateXServer server;
    test::XInputClient other(server.displayName());
    // Stays empty when the case has no lock value, which is a different input from a source that
    // answers false.
    X11SecureInputProbe::SessionLocked locked;
    if (c.sessionLocked) locked = [value = *c.sessionLocked] { return value; };
    X11SecureInputProbe probe(X11Connection::open(server.displayName()), locked);

    if (c.keyboardTaken) {
        ASSERT_TRUE(other.grabKeyboard());
    }
    // The window starts at 10,10 like the others, so a strip of 10 pixels at the top and left
    // stays uncovered and the probe has to count it as covering the screen all the same.
    const auto full = [&] { mapWindow(other, 1920, 1080, true); };
    const auto menu = [&] { mapWindow(other, 200, 300, true); };
    if (c.popup == Popup::menu) menu();
    if (c.popup == Popup::fullScreen) full();
    if (c.popup == Popup::helperWindows) {
        // What toolkits and window managers keep mapped: off the screen, or a pixel wide.
        xcb_window_t offScreen = mapWindow(other, 10, 10, true);
        const std::int32_t away[] = {-100, -100};
        // Moved only after mapping because mapWindow places everything at 10,10. At -100,-100 a 10
        // pixel square ends at -90, wholly off the screen, yet its map state is still viewable.
        xcb_configure_window(other.connection(), offScreen, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, away);
        mapWindow(other, 1, 1, true);
        other.sync();
    }
    if (c.popup == Popup::menuUnderFullScreen) {
        // A newly mapped window goes on top of the stack, so this order leaves the menu mapped but
        // covered.
        menu();
        full();
    }
    if (c.focusedProgram) {
        const xcb_window_t prompt = mapWindow(other, 400, 200, false, c.focusedProgram);
        // The server refuses the focus to a window that isn't viewable, which is why mapWindow's
        // wait has to come first.
        xcb_set_input_focus(other.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, prompt, XCB_CURRENT_TIME);
        other.sync();
    }
    if (c.screenBlank) {
        xcb_force_screen_saver(other.connection(), XCB_SCREEN_SAVER_ACTIVE);
        other.sync();
    }
    EXPECT_EQ(probe.engaged(), c.engaged);
    // Catches an answer that changes because the first question left something behind, such as a
    // grab of the probe's own.
    EXPECT_EQ(probe.engaged(), c.engaged) << "asked again";
    // When `other` holds the grab itself, grabbing again succeeds whatever the probe did, so the
    // check would prove nothing.
    if (!c.keyboardTaken) {
        EXPECT_TRUE(other.keyboardFree()) << "the probe kept the keyboard";
    }
}

// A menu moving along a menubar takes one popup down and puts the next up a
// moment later, holding the keyboard throughout.
TEST(X11SecureInputProbeMenubarTest, AKeyboardHeldBetweenTwoPopupsIsAMenu) {
    TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
    test::PrivateXServer server;
    test::XInputClient menu(server.displayName());
    X11SecureInputProbe probe(X11Connection::open(server.displayName()));
    ASSERT_TRUE(menu.grabKeyboard());
    const xcb_window_t first = mapWindow(menu, 200, 300, true);
    // The grab is on the root window, so unmapping the popup doesn't end it.
    xcb_unmap_window(menu.connection(), first);
    menu.sync();
    // The question below is put with no popup up; the next one comes about 30 ms later, and the
    // answer must still be false.
    std::thread next([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        mapWindow(menu, 200, 300, true);
    });
    EXPECT_FALSE(probe.engaged()) << "asked between the two popups";
    // mapWindow returns once its window is viewable, so after the join the second popup is
    // certainly up.
    next.join();
    EXPECT_FALSE(probe.engaged()) << "asked with the next popup up";
}

// Values follow the field order: name, session locked, keyboard taken, screen blank, expected
// answer, popup, focused program. Rows work in pairs: menuHoldsTheKeyboard expects false, while
// the same grab and menu with the session locked or a pinentry focused expects true. Names become
// test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    States, X11SecureInputProbeTest,
    ::testing::Values(ProbeCase{"nothing", false, false, false, false},
                      ProbeCase{"blankScreen", false, false, true, false},
                      ProbeCase{"blankScreenNoLockSource", std::nullopt, false, true, false},
                      ProbeCase{"lockedSession", true, false, false, true},
                      ProbeCase{"lockedSessionBlankScreen", true, false, true, true},
                      ProbeCase{"keyboardTaken", false, true, false, true},
                      ProbeCase{"keyboardTakenNoLockSource", std::nullopt, true, false, true},
                      ProbeCase{"lockedAndKeyboardTaken", true, true, false, true},
                      // Menus, popups and switchers hold the keyboard with a popup on screen.
                      ProbeCase{"menuHoldsTheKeyboard", false, true, false, false, Popup::menu},
                      ProbeCase{"menuWithoutGrab", false, false, false, false, Popup::menu},
                      ProbeCase{"keyboardTakenBesideHelperWindows", false, true, false, true, Popup::helperWindows},
                      ProbeCase{"lockerOverTheScreen", false, true, false, true, Popup::fullScreen},
                      ProbeCase{"lockerOverAMenu", false, true, false, true, Popup::menuUnderFullScreen},
                      ProbeCase{"lockedSessionWithMenu", true, true, false, true, Popup::menu},
                      // A password prompt with the focus, whether or not it holds the keyboard.
                      ProbeCase{"pinentryFocused", false, false, false, true, Popup::none, "pinentry-gtk-2"},
                      ProbeCase{"pinentryWithMenu", false, true, false, true, Popup::menu, "pinentry-gnome3"},
                      ProbeCase{"keyringPrompt", false, false, false, true, Popup::none, "gcr-prompter"},
                      ProbeCase{"sshAskpass", false, false, false, true, Popup::none, "ssh-askpass"},
                      ProbeCase{"polkitAgent", false, false, false, true, Popup::none,
                                "polkit-gnome-authentication-agent-1"},
                      ProbeCase{"ordinaryProgramFocused", false, false, false, false, Popup::none, "xterm"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
