/*
 * Checks that a shortcut capture holds the keyboard from start to stop, as seen by a second X
 * client that tries to grab it. The capture works on the connection of `app`, so app->sync() also
 * pushes the capture's own requests to the server; without it `other` could ask before a release
 * has arrived.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/x11/x11_shortcut_capture.h"
#include "platform/x11/x_input_client.h"
#include "support/private_x_server.h"
#include "support/service_gate.h"

namespace tessam {
namespace {

// The window's own client captures; `other` is every other program.
class X11ShortcutCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        server = std::make_unique<test::PrivateXServer>();
        app = std::make_unique<test::XInputClient>(server->displayName());
        other = std::make_unique<test::XInputClient>(server->displayName());
        window = app->focusedWindow();
        capture = std::make_unique<X11ShortcutCapture>(app->connection());
    }

    // Members are destroyed in reverse order: the capture goes before the client whose connection
    // it uses, and the server goes last.
    std::unique_ptr<test::PrivateXServer> server;
    std::unique_ptr<test::XInputClient> app;
    std::unique_ptr<test::XInputClient> other;
    std::unique_ptr<X11ShortcutCapture> capture;
    xcb_window_t window = XCB_NONE;
};

TEST_F(X11ShortcutCaptureTest, StartTakesTheKeyboardUntilStop) {
    ASSERT_TRUE(capture->start(window));
    EXPECT_FALSE(other->keyboardFree());
    EXPECT_TRUE(capture->start(window)) << "a second start while capturing";
    EXPECT_FALSE(other->keyboardFree());

    // Keys reach the window even with another program's window focused.
    other->focusedWindow();
    // Only the grab can bring this key to the window of `app`, since the focus has just moved to a
    // window of `other`.
    other->injectKey(38);
    EXPECT_TRUE(app->readUntil([&] { return !app->keys.empty(); }));

    capture->stop();
    app->sync();  // the server has read the window's client's requests
    EXPECT_TRUE(other->keyboardFree());
    capture->stop();
    app->sync();
    EXPECT_TRUE(other->keyboardFree());
}

TEST_F(X11ShortcutCaptureTest, AnotherProgramHoldingTheKeyboardMakesStartFail) {
    ASSERT_TRUE(other->grabKeyboard());
    EXPECT_FALSE(capture->start(window));
    // Ends in a round trip, so the keyboard is free before the next start asks on another
    // connection.
    other->ungrabKeyboard();
    EXPECT_TRUE(capture->start(window));
    EXPECT_FALSE(other->keyboardFree());
}

TEST_F(X11ShortcutCaptureTest, StartTakesBackACaptureTheServerDropped) {
    ASSERT_TRUE(capture->start(window));
    // The server ends a grab whose window stops being viewable.
    xcb_unmap_window(app->connection(), window);
    app->sync();
    EXPECT_TRUE(other->keyboardFree());
    xcb_map_window(app->connection(), window);
    // The server refuses a grab on a window that isn't viewable yet.
    app->waitViewable(window);
    // No stop came in between, so start can't rely on its earlier success and has to ask the
    // server again.
    EXPECT_TRUE(capture->start(window));
    EXPECT_FALSE(other->keyboardFree());
}

TEST_F(X11ShortcutCaptureTest, StoppingOnDestructionGivesTheKeyboardBack) {
    ASSERT_TRUE(capture->start(window));
    // The connection of `app` stays open, so the release comes from the destructor and not from a
    // client disconnecting.
    capture.reset();
    app->sync();
    EXPECT_TRUE(other->keyboardFree());
}

}  // namespace
}  // namespace tessam
