// Remote control as a desktop uses it: two controllers in a call over real
// LAN links, the host sharing a private X server with openbox, the Spanish
// layout on both sides, and ordinary programs (zenity's GTK 3 dialogs, the
// GTK 3 widget factory's menubar, xterm, pinentry) taking the guest's input
// through the host's real injector. Menus, combo lists and the window
// switcher hold the keyboard while they show, and the call goes on; a
// password prompt that holds it ends the session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "controller/control_grants.h"
#include "platform/x11/remote_controller.h"
#include "platform/x11/x11_screen_service.h"
#include "platform/x11/x_input_client.h"
#include "remote/key_table.h"
#include "remote/modifier_flags.h"
#include "support/child_process.h"
#include "support/manual_main_timer.h"
#include "support/private_pulse_server.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"
#include "support/two_computer_test.h"
#include "support/two_computers.h"

namespace tessam {
namespace {

using Action = RemoteInput::Action;
using namespace ModifierFlags;

constexpr std::uint16_t altGrCode = 0x3D;
constexpr std::uint16_t returnCode = 0x24;
constexpr std::uint16_t escapeCode = 0x35;
constexpr std::uint16_t leftAltCode = 0x3A;
constexpr std::uint16_t fCode = 0x03;
constexpr std::uint16_t rightArrowCode = 0x7C;
constexpr std::uint32_t deadAcute = 0xfe51;
// Every character that needs AltGr on the Spanish layout, and three that do not.
const std::u32string spanishLine = U"@#\u20ac[]{}\\|~\u00f1\u00bf\u00e1";

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

class DesktopControl : public test::TwoComputerTest<test::TwoComputers> {
public:
    // The prompt cases start programs on the private display.
    using TwoComputerTest::x_;

    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_PULSE");
        x_ = std::make_unique<test::PrivateXServer>(true);
        ASSERT_EQ(test::ChildProcess({"setxkbmap", "-display", x_->displayName(), "es"}).waitForExit(), 0);
        pulse_ = std::make_unique<test::PrivatePulseServer>();
        computers_ = std::make_unique<test::TwoComputers>(std::make_shared<X11ScreenService>(x_->displayName()),
                                                          pulse_->server());
        ASSERT_NO_FATAL_FAILURE(startWithHostServices([&](TessamServices& services) {
            services.injector =
                RemoteController::forDisplay(x_->displayName(), host().queue, SystemClock::shared(), {}, injectorTimer_);
            ASSERT_TRUE(services.injector);
        }));
        client_ = std::make_unique<test::XInputClient>(x_->displayName());
        folder_ = std::filesystem::temp_directory_path() / ("tessam-desktop-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);

        ASSERT_NO_FATAL_FAILURE(callAndAccept(h().shareText()));
        g().requestControl();
        ASSERT_TRUE(waitFor([&] { return h().controlRequested(); }));
        h().grantControl();
        ASSERT_TRUE(waitFor([&] { return !g().controlEpoch().isEmpty(); })) << str(h().status());
    }

    void TearDown() override {
        TwoComputerTest::TearDown();
        programs_.clear();
        std::filesystem::remove_all(folder_);
    }

    // Runs both controllers, the injector's pauses in real time, until `done`.
    bool waitFor(const std::function<bool()>& done, double seconds = 30) {
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            if (host().waitFor(done, 0.01)) return true;
            const auto now = std::chrono::steady_clock::now();
            injectorTimer_->advance(std::chrono::duration<double>(now - last).count());
            last = now;
        }
        return done();
    }

    test::ChildProcess& run(const std::vector<std::string>& argv) {
        programs_.push_back(std::make_unique<test::ChildProcess>(
            argv, std::map<std::string, std::string>{{"DISPLAY", x_->displayName()},
                                                     {"LC_ALL", "C.UTF-8"},
                                                     {"NO_AT_BRIDGE", "1"},
                                                     {"GDK_BACKEND", "x11"}}));
        return *programs_.back();
    }

    // What the guest's canvas sends under its grant.
    void send(Action action, double x = 0, double y = 0, std::uint16_t code = 0, std::uint64_t flags = 0) {
        g().sendInput(RemoteInput{g().controlEpoch().toStdString(), action, x, y, code, flags, 0});
    }
    void click(int x, int y, std::uint16_t button = 0) {
        const double nx = x / 1919.0, ny = y / 1079.0;
        send(Action::move, nx, ny);
        send(Action::down, nx, ny, button);
        send(Action::up, nx, ny, button);
    }
    // A right press that opens a menu, released once the menu shows, as a hand does.
    std::optional<Rect> openMenu(int x, int y) {
        const double nx = x / 1919.0, ny = y / 1079.0;
        send(Action::move, nx, ny);
        send(Action::down, nx, ny, 1);
        const auto menu = popup();
        send(Action::up, nx, ny, 1);
        return menu;
    }
    void tap(std::uint16_t code, std::uint64_t flags = 0) {
        send(Action::keyDown, 0, 0, code, flags);
        send(Action::keyUp, 0, 0, code, flags);
    }
    // Types a keysym with the key and level that give it on the host's layout,
    // which is the guest's too; AltGr as the guest's right Option key.
    void typeKeysym(std::uint32_t keysym) {
        const auto key = client_->keyTyping(keysym);
        ASSERT_TRUE(key) << "no key gives keysym " << std::hex << keysym;
        const std::uint16_t code = KeyTable::byXKeycode(key->first)->code;
        const bool altGr = key->second >= 4;
        const std::uint64_t flags = (key->second & 1 ? shift : 0) | (altGr ? option : 0);
        if (altGr) send(Action::flags, 0, 0, altGrCode, option);
        tap(code, flags);
        if (altGr) send(Action::flags, 0, 0, altGrCode, 0);
    }
    void type(const std::u32string& text) {
        for (char32_t c : text) {
            if (c == U'\u00e1') {
                typeKeysym(deadAcute);
                typeKeysym('a');
            } else {
                typeKeysym(test::XInputClient::keysymOfCharacter(c));
            }
        }
    }
    static std::string utf8(const std::u32string& text) {
        std::string out;
        for (char32_t c : text) test::XInputClient::appendUtf8(out, c);
        return out;
    }

    std::vector<std::uint32_t> property(xcb_window_t window, const char* name, xcb_atom_t type) {
        xcb_connection_t* c = client_->connection();
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(strlen(name)), name), nullptr);
        std::vector<std::uint32_t> values;
        if (!atom) return values;
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, type, 0, 1024), nullptr);
        std::free(atom);
        if (!reply) return values;
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        std::free(reply);
        return values;
    }
    xcb_window_t activeWindow() {
        const auto active = property(client_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return active.empty() ? XCB_NONE : active.front();
    }
    std::string classOf(xcb_window_t window) {
        xcb_connection_t* c = client_->connection();
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        std::string name;
        if (reply) name.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
        return name.substr(0, name.find('\0'));
    }
    // The managed window of a program, once it has the focus.
    xcb_window_t focusedWindowOf(const std::string& wmClass) {
        xcb_window_t found = XCB_NONE;
        waitFor([&] {
            const xcb_window_t active = activeWindow();
            if (active != XCB_NONE && classOf(active) == wmClass) found = active;
            return found != XCB_NONE;
        });
        return found;
    }
    Rect rectOf(xcb_window_t window) {
        xcb_connection_t* c = client_->connection();
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, client_->root(), 0, 0), nullptr);
        Rect rect;
        if (geometry && at) rect = {at->dst_x, at->dst_y, geometry->width, geometry->height};
        std::free(geometry);
        std::free(at);
        return rect;
    }
    // The topmost popup (override-redirect window) on screen now.
    std::optional<Rect> topPopup() {
        xcb_connection_t* c = client_->connection();
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, client_->root()), nullptr);
        std::optional<Rect> found;
        if (!tree) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && !found; --i) {
            auto* attr = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            const Rect rect = rectOf(children[i]);
            if (attr && attr->override_redirect && attr->map_state == XCB_MAP_STATE_VIEWABLE && rect.width > 20 &&
                rect.height > 20)
                found = rect;
            std::free(attr);
        }
        std::free(tree);
        return found;
    }
    // The topmost popup, once there is one.
    std::optional<Rect> popup() {
        std::optional<Rect> found;
        waitFor([&] { return (found = topPopup()).has_value(); });
        return found;
    }
    bool popupGone() { return !topPopup(); }
    // Asking takes the keyboard for a moment: only once a program holds it or is done with it.
    bool keyboardHeldElsewhere() { return !client_->keyboardFree(); }
    std::string fileText(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<test::XInputClient> client_;
    std::shared_ptr<ManualMainTimer> injectorTimer_ = std::make_shared<ManualMainTimer>();
    std::vector<std::unique_ptr<test::ChildProcess>> programs_;
    std::filesystem::path folder_;
};

TEST_F(DesktopControl, MenusComboListsSwitcherAndTypingKeepTheCall) {
    run({"xterm", "-name", "idle", "-geometry", "40x3+40+600"});
    const xcb_window_t idle = focusedWindowOf("idle");
    ASSERT_NE(idle, XCB_NONE);
    const auto xtermOut = folder_ / "xterm.txt";
    run({"xterm", "-u8", "-geometry", "60x5+40+40", "-e", "sh", "-c",
         "IFS= read -r line && printf %s \"$line\" > " + xtermOut.string()});
    const xcb_window_t xterm = focusedWindowOf("xterm");
    ASSERT_NE(xterm, XCB_NONE);
    run({"zenity", "--forms", "--text=Formulario", "--add-combo=Color", "--combo-values=rojo|verde|azul"});
    const xcb_window_t formsWindow = focusedWindowOf("zenity");
    ASSERT_NE(formsWindow, XCB_NONE);
    const auto entryOut = folder_ / "entry.txt";
    run({"sh", "-c", "zenity --entry --text=Texto > " + entryOut.string()});
    xcb_window_t entryWindow = XCB_NONE;
    ASSERT_TRUE(waitFor([&] {
        entryWindow = activeWindow();
        return entryWindow != formsWindow && classOf(entryWindow) == "zenity";
    }));

    // A GTK context menu holds the keyboard; an item is picked with the mouse.
    type(U"xyz");
    const Rect field = rectOf(entryWindow);
    const int entryX = field.x + field.width / 2, entryY = field.y + 52;  // under the "Texto" label
    const auto menu = openMenu(entryX, entryY);
    ASSERT_TRUE(menu) << "no context menu";
    // "Select All", the fifth of the menu's seven rows.
    click(menu->x + menu->width / 3, menu->y + menu->height * 117 / 159);
    ASSERT_TRUE(waitFor([&] { return popupGone(); })) << "the menu stayed open";
    EXPECT_TRUE(h().connected());

    // Opened again and walked with the arrow keys and Enter: up from the
    // bottom, past "Insert Emoji", to "Select All".
    ASSERT_TRUE(openMenu(entryX, entryY));
    tap(0x7E, numericPad | function);
    tap(0x7E, numericPad | function);
    tap(returnCode);
    ASSERT_TRUE(waitFor([&] { return popupGone(); })) << "the menu stayed open";

    // The selected "xyz" gives way to the Spanish line, read back by zenity.
    type(spanishLine);
    tap(returnCode);
    EXPECT_TRUE(waitFor([&] { return fileText(entryOut) == utf8(spanishLine) + "\n"; })) << fileText(entryOut);
    ASSERT_TRUE(h().connected());

    // The combo's list holds the keyboard too; an item is picked with the keys.
    ASSERT_TRUE(waitFor([&] { return activeWindow() == formsWindow; }));
    const Rect formsRect = rectOf(formsWindow);
    click(formsRect.x + formsRect.width / 2, formsRect.y + formsRect.height / 2 - 10);
    ASSERT_TRUE(popup()) << "no combo list";
    tap(0x7D, numericPad | function);
    tap(returnCode);
    ASSERT_TRUE(waitFor([&] { return popupGone(); })) << "the list stayed open";
    EXPECT_TRUE(h().connected());

    // The switch-application command: command+Tab, Alt+Tab here.
    send(Action::flags, 0, 0, 0x37, command);
    tap(0x30, command);
    send(Action::flags, 0, 0, 0x37, 0);
    ASSERT_TRUE(waitFor([&] { return activeWindow() == xterm && popupGone(); })) << "the focus stayed";
    // Alt held and Tab pressed twice: past the forms to the idle xterm.
    send(Action::flags, 0, 0, 0x3A, option);
    tap(0x30, option);
    tap(0x30, option);
    send(Action::flags, 0, 0, 0x3A, 0);
    ASSERT_TRUE(waitFor([&] { return activeWindow() == idle && popupGone(); }))
        << "the focus went to " << classOf(activeWindow());
    send(Action::flags, 0, 0, 0x37, command);
    tap(0x30, command);
    send(Action::flags, 0, 0, 0x37, 0);
    ASSERT_TRUE(waitFor([&] { return activeWindow() == xterm && popupGone(); })) << "the focus stayed";
    EXPECT_TRUE(h().connected());

    // The line typed into xterm, dead key and AltGr as in the entry.
    type(spanishLine);
    tap(returnCode);
    EXPECT_TRUE(waitFor([&] { return fileText(xtermOut) == utf8(spanishLine); })) << fileText(xtermOut);

    send(Action::move, 0.5, 0.5);
    EXPECT_TRUE(waitFor([&] { return client_->pointer() == std::pair(960, 540); }));
    EXPECT_TRUE(h().connected());
    EXPECT_TRUE(g().connected());
    EXPECT_FALSE(keyboardHeldElsewhere()) << "something still holds the host's keyboard";
}

// A menubar menu opened with its Alt+letter and walked along the bar with the
// arrow keys: each step takes down one menu and puts up the next while the
// keyboard stays held, and Enter picks the last menu's item.
TEST_F(DesktopControl, AMenubarMenuWalkedWithTheArrowKeysKeepsTheCall) {
    run({"gtk3-widget-factory"});
    const xcb_window_t factory = focusedWindowOf("gtk3-widget-factory");
    ASSERT_NE(factory, XCB_NONE);
    // The menubar is on the second page, whose tab is in the middle of the header bar.
    const Rect window = rectOf(factory);
    click(window.x + window.width / 2, window.y + 25);
    // Alt+F for "File", pressed again while the page is still coming in.
    std::optional<Rect> menu;
    for (int attempt = 0; attempt < 5 && !menu; ++attempt) {
        send(Action::flags, 0, 0, leftAltCode, option);
        tap(fCode, option);
        send(Action::flags, 0, 0, leftAltCode, 0);
        waitFor([&] { return (menu = topPopup()).has_value(); }, 2);
    }
    ASSERT_TRUE(menu) << "no menu";
    // Along the bar past "Edit" and "View" to "Help", whose one item is "About".
    for (int step = 0; step < 3; ++step) tap(rightArrowCode, numericPad | function);
    tap(returnCode);
    xcb_window_t about = XCB_NONE;
    ASSERT_TRUE(waitFor([&] {
        about = activeWindow();
        const auto owner = property(about, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
        return about != factory && !owner.empty() && owner.front() == factory && popupGone();
    })) << "no about dialog; the focus is on " << classOf(activeWindow());
    EXPECT_TRUE(h().connected());

    tap(escapeCode);
    EXPECT_TRUE(waitFor([&] { return activeWindow() == factory; })) << "the dialog stayed open";
    EXPECT_TRUE(h().connected());
    EXPECT_TRUE(g().connected());
    EXPECT_FALSE(keyboardHeldElsewhere()) << "something still holds the host's keyboard";
}

struct PromptCase {
    const char* name;
    // Puts up the prompt; true once it holds the keyboard.
    std::function<bool(DesktopControl&)> show;
};
void PrintTo(const PromptCase& c, std::ostream* out) { *out << c.name; }

class DesktopPromptTest : public DesktopControl, public ::testing::WithParamInterface<PromptCase> {};

// The guest's next key after a password prompt took the keyboard ends the
// session, and the key reaches nothing.
TEST_P(DesktopPromptTest, APromptHoldingTheKeyboardEndsTheSession) {
    ASSERT_TRUE(GetParam().show(*this)) << "the prompt never held the keyboard";
    tap(0x00);
    EXPECT_TRUE(waitFor([&] { return !h().connected(); })) << "the call went on";
    EXPECT_EQ(str(h().lastSessionEvent()), ControlGrants::refusedInputReason);
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, DesktopPromptTest,
    ::testing::Values(
        // Its grab is not asked about: pinentry gives up when it cannot take the keyboard.
        PromptCase{"pinentry",
                   [](DesktopControl& t) {
                       auto& pin = t.run({"pinentry-gtk-2"});
                       pin.write("SETDESC Contrase\xc3\xb1" "a\nGETPIN\n");
                       return t.waitFor([&] { return t.classOf(t.activeWindow()).find("pinentry") == 0; });
                   }},
        PromptCase{"xtermSecureKeyboard",
                   [](DesktopControl& t) {
                       t.run({"xterm", "-xrm", "XTerm*VT100.translations: #override <Key>F12: secure()", "-geometry",
                              "60x5+40+40"});
                       if (t.focusedWindowOf("xterm") == XCB_NONE) return false;
                       // The host's own user turns secure keyboard on, xdotool as the hand, and
                       // presses again when xterm could not take the keyboard: asking whether it
                       // is held takes it for a moment.
                       for (int attempt = 0; attempt < 3; ++attempt) {
                           test::ChildProcess key({"xdotool", "key", "F12"}, {{"DISPLAY", t.x_->displayName()}});
                           key.waitForExit();
                           if (t.waitFor([&] { return t.keyboardHeldElsewhere(); }, 5)) return true;
                       }
                       return false;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessam
