// The remote canvas on a real X display: keys as the X server sends them, and
// the keyboard grab that takes the system's shortcuts to the host.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "main_window_fixture.h"
#include "private_display.h"
#include "remote/modifier_flags.h"
#include "remote_canvas.h"
#include "support/service_gate.h"
#include "x11_test_display.h"

namespace tessam {
namespace {

using Action = RemoteInput::Action;

// SetUp hands this value to the model as its controlEpoch, and the key test expects it in every
// input it compares. An empty epoch stands for no control, which is how the revoking test ends it.
const QString epoch = QStringLiteral("A3F1C2D4-0000-4000-8000-123456789ABC");

class RemoteCanvasX11Test : public MainWindowFixture {
protected:
    RemoteCanvasX11Test() : MainWindowFixture(/*offscreen=*/false) {}

    // The service gate and display checks come first, because everything after them needs a
    // running X server. The picture and the epoch are set before load(), so the page comes up with
    // both already in place. The window must be active before a test clicks, since key events and
    // focus depend on it.
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        ASSERT_TRUE(PrivateDisplay::ready()) << "Xvfb or openbox did not start";
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(display.connected());
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        tessam.image = picture;
        tessam.controlEpoch = epoch;
        ASSERT_NO_FATAL_FAILURE(load());
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        canvas = find<RemoteCanvas>("remoteCanvas");
        ASSERT_NE(canvas, nullptr);
    }

    // The event loop runs for a moment after the base class has finished, so that events still
    // queued are handled before the next test starts.
    void TearDown() override {
        MainWindowFixture::TearDown();
        QTest::qWait(20);
    }

    // Another program asks for the keyboard; true when it got it (and gives it back at once).
    bool otherClientGrabsTheKeyboard() {
        auto* connection = display.connection();
        // xcb hands over the reply as malloc'd memory that the caller must release with free.
        std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> reply(
            xcb_grab_keyboard_reply(connection,
                                    xcb_grab_keyboard(connection, 0, display.root(), XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr),
            &std::free);
        // A missing reply counts as not grabbed, and so does any status other than success, such
        // as the one the server gives while another client holds the keyboard.
        const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        if (grabbed) xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        // Without the flush the ungrab could stay in xcb's output buffer, and this connection
        // would go on holding the keyboard.
        xcb_flush(connection);
        return grabbed;
    }

    void clickOnCanvas() {
        QTest::mouseClick(window, Qt::LeftButton, {},
                          canvas->mapToScene(QPointF(canvas->width() / 2, canvas->height() / 2)).toPoint());
    }
    // Keys typed through the X server, as the user would.
    static void type(const char* keys) { std::system((std::string("xdotool key ") + keys).c_str()); }

    // The grab check means something only over a connection other than the one that holds the
    // grab, because the X server refuses a grab only to other clients.
    X11TestDisplay display;
    RemoteCanvas* canvas = nullptr;
};

TEST_F(RemoteCanvasX11Test, TheFocusGrabsTheKeyboardUntilControlAltEscape) {
    // Shows that the keyboard is free beforehand, so the refusal further down can be put down to
    // the canvas.
    ASSERT_TRUE(otherClientGrabsTheKeyboard());
    clickOnCanvas();
    ASSERT_TRUE(canvas->hasActiveFocus());
    EXPECT_TRUE(waitFor([&] { return tessam.keyboardNotice == RemoteCanvas::shortcutsActiveText; }));
    EXPECT_EQ(tessam.keyboardNotice, QStringLiteral("Atajos remotos activos · Ctrl + Alt + Esc libera el teclado"));
    EXPECT_FALSE(otherClientGrabsTheKeyboard());

    // Drops what the click sent, leaving only inputs caused by the release shortcut.
    tessam.inputs.clear();
    type("ctrl+alt+Escape");
    EXPECT_TRUE(waitFor([&] { return !canvas->hasActiveFocus(); }));
    EXPECT_TRUE(waitFor([&] { return otherClientGrabsTheKeyboard(); }));
    // Only the key code is checked, so inputs for the modifiers pressed before Escape do not fail
    // the test.
    for (const auto& input : tessam.inputs) EXPECT_NE(input.code, 53) << "the release shortcut reached the host";
}

TEST_F(RemoteCanvasX11Test, RevokingControlGivesTheKeyboardBack) {
    clickOnCanvas();
    ASSERT_TRUE(waitFor([&] { return tessam.keyboardNotice == RemoteCanvas::shortcutsActiveText; }));
    // The focus is checked without waiting, so it has to be gone by the time set() returns. The
    // grab is polled, because its release has to reach the X server.
    tessam.set("controlEpoch", QString());
    EXPECT_FALSE(canvas->hasActiveFocus());
    EXPECT_TRUE(waitFor([&] { return otherClientGrabsTheKeyboard(); }));
}

TEST_F(RemoteCanvasX11Test, KeysFromTheXServerGoToTheHostWithTheirWireCodes) {
    clickOnCanvas();
    ASSERT_TRUE(waitFor([&] { return tessam.keyboardNotice == RemoteCanvas::shortcutsActiveText; }));
    tessam.inputs.clear();
    type("shift+a");
    type("ctrl+q");  // the application's quit shortcut is the host's key while the canvas has control
    // Two chords of four events each make eight. Waiting for at least eight lets the full
    // comparison below also catch a surplus input that has already arrived.
    ASSERT_TRUE(waitFor([&] { return tessam.inputs.size() >= 8; }));
    using namespace ModifierFlags;
    const std::string e = epoch.toStdString();
    // xdotool lets go of the modifier before the key.
    const std::vector<RemoteInput> expected = {
        {e, Action::flags, 0, 0, 56, shift, 0},   {e, Action::keyDown, 0, 0, 0, shift, 0},
        {e, Action::flags, 0, 0, 56, 0, 0},       {e, Action::keyUp, 0, 0, 0, 0, 0},
        {e, Action::flags, 0, 0, 59, control, 0}, {e, Action::keyDown, 0, 0, 12, control, 0},
        {e, Action::flags, 0, 0, 59, 0, 0},       {e, Action::keyUp, 0, 0, 12, 0, 0},
    };
    EXPECT_EQ(tessam.inputs, expected);
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace tessam
