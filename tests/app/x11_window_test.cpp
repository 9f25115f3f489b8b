/*
 * Runs the main window, the notice panel and the remote canvas on a test X display with a window
 * manager, and checks them from outside through a second X connection. The fixture loads the
 * window, then builds the notice on a manual timer, so collapse waits end only when a test
 * advances it. The X server, the window manager and xdotool work in real time in other processes,
 * so their effects are polled for instead of read at once. The canvas tests build on the same
 * fixture and first give the window a picture and a control epoch.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "private_display.h"
#include "quick_notice_window_system.h"
#include "remote/modifier_flags.h"
#include "remote_canvas.h"
#include "shell/sharing_notice.h"
#include "support/child_process.h"
#include "support/manual_main_timer.h"
#include "support/service_gate.h"
#include "x11_test_display.h"

Q_IMPORT_QML_PLUGIN(NimbrelPlugin)

namespace tessam {
namespace {

// Set as the control epoch in the canvas SetUp and expected back as the first value of each input
// sent to the host.
const QString canvasEpoch = QStringLiteral("A3F1C2D4-0000-4000-8000-123456789ABC");

// The real window and the real notice panel on the test's X display, with the
// window manager running.
class X11WindowTest : public MainWindowFixture {
protected:
    X11WindowTest() : MainWindowFixture(/*offscreen=*/false) {}

    void SetUp() override {
        TESSAM_REQUIRE_SERVICE("TESSAM_TEST_DISPLAY");
        ASSERT_TRUE(PrivateDisplay::ready()) << "Xvfb or openbox did not start";
        ASSERT_NO_FATAL_FAILURE(MainWindowFixture::SetUp());
        // Only on the xcb platform is winId() an X window id, which panelId() and mainId() rely
        // on.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(display.connected());
        std::filesystem::create_directories(TESSAM_ARTIFACT_DIR);

        ASSERT_NO_FATAL_FAILURE(load());
        // Needs the engine, so it comes after load().
        windows = std::make_shared<QuickNoticeWindowSystem>(
            *engine, qmlModule().resolved(QUrl(QStringLiteral("NoticePanel.qml"))), qmlModule());
        notice = std::make_shared<SharingNotice>(windows, timer);
    }

    void TearDown() override {
        // The notice goes first, while the fixture still stands: its window system was built on
        // the fixture's engine.
        notice.reset();
        MainWindowFixture::TearDown();
        QTest::qWait(20);  // lets deferred deletions run
    }

    // Looked up anew on each call, because the panel comes and goes with the notice. Null while
    // there is none.
    QQuickWindow* panel() {
        for (QWindow* topLevel : QGuiApplication::topLevelWindows()) {
            if (QuickNoticeWindowSystem::isNoticePanel(*topLevel)) return qobject_cast<QQuickWindow*>(topLevel);
        }
        return nullptr;
    }
    template <typename T = QQuickItem>
    T* panelItem(const char* name) {
        return panel() ? panel()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // 0 is no X window: the server answers a geometry request for it with an error,
    // display.geometry() comes back empty, and panelAt() goes on polling.
    xcb_window_t panelId() { return panel() ? static_cast<xcb_window_t>(panel()->winId()) : 0; }
    xcb_window_t mainId() { return static_cast<xcb_window_t>(window->winId()); }

    // Waits until the X server shows the panel with this frame.
    bool panelAt(const QRect& expected) {
        return QTest::qWaitFor(
            [&] {
                // The id is asked for in each round, so a panel made during the wait is found too.
                auto geometry = display.geometry(panelId());
                return geometry && QRect(geometry->x, geometry->y, geometry->width, geometry->height) == expected;
            },
            3000);
    }
    QRect panelGeometry() {
        auto geometry = display.geometry(panelId());
        // The null rectangle contains no point, so clickOn() keeps waiting while there is no
        // frame.
        return geometry ? QRect(geometry->x, geometry->y, geometry->width, geometry->height) : QRect();
    }

    void show() {
        // Each call of the stop callback adds one to the count that the tests compare.
        notice->show([this] { ++stops; }, QStringLiteral("HostControls"));
        ASSERT_NE(panel(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel()));
    }

    // Moves the real pointer and clicks through the X server, as the user would.
    void pointerTo(QPoint global) {
        std::system(("xdotool mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y())).c_str());
    }
    // The button has its X number: 1 is left, 3 is right. The click lands wherever the pointer is,
    // so the pointer has to be on the item first.
    void clickOn(QQuickItem* item, int button = 1) {
        ASSERT_NE(item, nullptr);
        // Qt learns of a new frame from the X server a moment after the server has it,
        // and lays the view out again after that.
        auto centre = [&] { return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint(); };
        // The centre is computed again in each round, since the item moves while the view catches
        // up with the frame. It is taken once more for the target after that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panelGeometry().contains(centre()); }, 3000));
        const QPoint target = centre();
        pointerTo(target);
        // The hover shows that Qt has handled the pointer's arrival. Only then is the button
        // pressed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return notice->state().hovered(); }, 3000))
            << "pointer at " << target.x() << "," << target.y() << " not over the notice at " << panelGeometry().x()
            << "," << panelGeometry().y() << " " << panelGeometry().width() << "x" << panelGeometry().height()
            << "; the server says " << test::commandOutput("xdotool getmouselocation") << " panel " << panelId();
        std::system(("xdotool click " + std::to_string(button)).c_str());
    }

    void screenshot(const std::string& name, const QRect& area) {
        // The view is laid out and drawn again after the frame changed.
        if (panel()) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return panel()->contentItem()->size().toSize() == panelGeometry().size(); }, 3000));
            // An equal size only means that the layout is done. The scene still has to be drawn
            // and to reach the screen.
            QTest::qWait(200);
        }
        const std::string path = std::string(TESSAM_ARTIFACT_DIR) + "/" + name;
        // ImageMagick's form is WIDTHxHEIGHT+X+Y. A 270 by 50 area at 1004,6 becomes
        // 270x50+1004+6.
        const std::string crop = std::to_string(area.width()) + "x" + std::to_string(area.height()) + "+" +
                                 std::to_string(area.x()) + "+" + std::to_string(area.y());
        // Taken from the root window, so the picture holds what the server shows there, including
        // what lies behind or over the panel.
        EXPECT_EQ(std::system(("import -window root -crop " + crop + " '" + path + "'").c_str()), 0);
    }

    QRect visibleArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // QRect::right() is the last column, not the one after it, hence the + 1. In an area 1280 wide
    // from 0 the bar starts at 1280 - 256 = 1024 and ends at column 1263, 16 pixels from the edge.
    QRect barFrame() const { return QRect(visibleArea().right() + 1 - 256, visibleArea().top() + 16, 240, 30); }
    // The sheet and the dot keep the bar's top right corner.
    QRect sheetFrame() const { return QRect(barFrame().right() - 287, barFrame().top(), 288, 350); }
    // The width less one is taken off the bar's last column. With that at 1263, the dot covers
    // 1246 to 1263, and the sheet, with 287 taken off, 976 to 1263.
    QRect dotFrame() const { return QRect(barFrame().right() - 17, barFrame().top(), 18, 18); }

    // Lets the collapse wait run out and waits until the server shows the dot.
    void collapseToDot() {
        timer->advance(5);
        ASSERT_TRUE(panelAt(dotFrame()));
        // The server can have the new frame before the view shows the dot, so the item is waited
        // for separately.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panelItem("noticeDot")->isVisible(); }, 1000));
    }

    // Connects when the test object is built, before SetUp, which asserts that it worked.
    X11TestDisplay display;
    std::shared_ptr<QuickNoticeWindowSystem> windows;
    // Shared with the notice. Tests end its waits with advance() and count those still open with
    // pending().
    std::shared_ptr<ManualMainTimer> timer = std::make_shared<ManualMainTimer>();
    std::shared_ptr<SharingNotice> notice;
    int stops = 0;
};

TEST_F(X11WindowTest, TheNoticeFloatsAtTheTopRightAndTheMainWindowStepsAside) {
    // The window must be on screen first, or its absence after show() would prove nothing.
    ASSERT_TRUE(display.mapped(mainId()));
    show();
    ASSERT_TRUE(panelAt(barFrame())) << "panel at " << panelGeometry().x() << "," << panelGeometry().y();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !display.mapped(mainId()); }, 3000));
    EXPECT_FALSE(window->isVisible());

    // On every desktop, above other windows, outside the task bar and the pager.
    const xcb_window_t id = panelId();
    // The window manager sets the state in its own time. Waiting for this atom also covers the
    // checks below, which read the properties once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return display.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); }, 3000));
    // Window managers without sticky windows (openbox) use the all-desktops number alone.
    if (display.hasAtom(display.root(), "_NET_SUPPORTED", "_NET_WM_STATE_STICKY")) {
        EXPECT_TRUE(display.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_STICKY"));
    }
    EXPECT_TRUE(display.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(display.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_EQ(display.property32(id, "_NET_WM_DESKTOP"), std::vector<uint32_t>{0xFFFFFFFFu});
    // Never takes the keyboard: the input hint is off and the focus is elsewhere.
    const auto hints = display.property32(id, "WM_HINTS");
    // A missing property gives an empty list. The first word holds the flags, whose lowest bit
    // says that the input field is set; the second word is that field, and 0 means the window asks
    // for no keyboard focus.
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & 1u);
    EXPECT_EQ(hints[1], 0u);
    EXPECT_NE(display.inputFocus(), id);
    EXPECT_NE(QGuiApplication::focusWindow(), panel());
    screenshot("notice-bar.png", barFrame().adjusted(-20, -10, 10, 10));

    notice->dismiss();
    EXPECT_TRUE(QTest::qWaitFor([&] { return display.mapped(mainId()); }, 3000));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(notice->isShowing());
    // The panel may outlive the call to dismiss(), so its end is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel() == nullptr; }, 3000));
}

TEST_F(X11WindowTest, TheNoticeGrowsAndShrinksAroundItsTopRightCorner) {
    show();
    ASSERT_TRUE(panelAt(barFrame()));
    // The corner that all three sizes share; the screenshots below are cut relative to it.
    const QPoint corner(barFrame().right(), barFrame().top());

    notice->showControls();
    ASSERT_TRUE(panelAt(sheetFrame())) << panelGeometry().width();
    // panelAt() checks the window's frame at the server. This checks that the card inside has
    // followed it.
    EXPECT_EQ(panelItem("noticeCard")->width(), 288);
    EXPECT_TRUE(panelItem("noticeControls")->isVisible());
    screenshot("notice-sheet.png", QRect(corner.x() - 300, corner.y() - 10, 320, 370));

    notice->hideControls();
    ASSERT_TRUE(panelAt(barFrame()));
    // Closing the controls starts the collapse wait, which ends here without real time passing.
    timer->advance(5);
    ASSERT_TRUE(panelAt(dotFrame()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelItem("noticeDot")->isVisible(); }, 1000));
    EXPECT_EQ(panelItem("noticeCard")->width(), 18);
    screenshot("notice-dot.png", QRect(corner.x() - 40, corner.y() - 10, 60, 40));
}

TEST_F(X11WindowTest, TheBarShowsARecordingInRed) {
    show();
    ASSERT_TRUE(panelAt(barFrame()));
    auto* text = panelItem("noticeBarText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Remoto activo"));

    auto lightColour = [&] {
        auto* light = panelItem("noticeBarLight");
        // The grabbed image is in device pixels while the scene is in logical ones, hence the
        // ratio: at a ratio of 2, a centre at 15,15 is read at 30,30.
        const QImage image = panel()->grabWindow();
        const QPointF centre = light->mapToScene(QPointF(light->width() / 2, light->height() / 2));
        return image.pixelColor((centre * panel()->devicePixelRatio()).toPoint());
    };
    const QColor green = lightColour();
    // Bounds instead of exact values, so that the shade may change as long as green clearly
    // dominates.
    EXPECT_GT(green.green(), 150);
    EXPECT_LT(green.red(), 100);

    notice->setRecording(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text->property("text").toString() == "Grabando · Remoto activo"; }));
    const QColor red = lightColour();
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 100);
    screenshot("notice-recording.png", barFrame().adjusted(-20, -10, 10, 10));
    // Six times the step that turns an idle bar into the dot elsewhere in these tests. While
    // recording, the bar has to stay.
    timer->advance(30);
    EXPECT_FALSE(notice->state().compact());
}

TEST_F(X11WindowTest, ThePointerAndTheButtonsOfTheNoticeWork) {
    show();
    ASSERT_TRUE(panelAt(barFrame()));

    // Resting on the bar holds the collapse back; leaving starts a new wait.
    pointerTo(barFrame().center() - QPoint(60, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->state().hovered(); }, 3000));
    // Hovering leaves no wait open at all, so the bar can't collapse under the pointer.
    EXPECT_EQ(timer->pending(), 0);
    // A place far from the notice, which sits at the top right.
    pointerTo(QPoint(20, 600));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->state().hovered(); }, 3000));
    EXPECT_EQ(timer->pending(), 1);

    clickOn(panelItem("noticeToggle"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->state().expanded(); }, 3000));
    ASSERT_TRUE(panelAt(sheetFrame()));
    // Even a click inside the panel must not make it the focus window.
    EXPECT_EQ(QGuiApplication::focusWindow() == panel(), false);

    clickOn(panelItem("noticeStop"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 3000));
    // The pointer belongs to the server and stays where it is between tests. Left here, it would
    // rest on the next test's notice and hold its collapse back.
    pointerTo(QPoint(20, 600));
}

TEST_F(X11WindowTest, TheDotOpensTheControlsWhenClicked) {
    show();
    ASSERT_NO_FATAL_FAILURE(collapseToDot());
    clickOn(panelItem("noticeDot"));
    // Both flags count: the click has to open the controls and also end the compact state.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->state().expanded() && !notice->state().compact(); }, 3000));
    EXPECT_TRUE(panelAt(sheetFrame()));
    pointerTo(QPoint(20, 600));
}

TEST_F(X11WindowTest, RestingOnTheToggleShowsItsHelpText) {
    show();
    ASSERT_TRUE(panelAt(barFrame()));
    auto* toggle = panelItem("noticeToggle");
    ASSERT_NE(toggle, nullptr);
    // Moves without clickOn(), since a press would open the controls. The frame was awaited above,
    // so the mapped point is the final one.
    pointerTo(toggle->mapToGlobal(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Abrir controles"));
    pointerTo(QPoint(20, 600));
    // The tooltip is one for the whole application, so it has to be gone before another test looks
    // at it.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
}

// `item` is the index in the menu's actions; `expands` and `stops` are the state expected after it
// was picked.
struct MenuCase {
    const char* name;
    int item;
    bool expands;
    int stops;
};
// GoogleTest finds this by argument type and prints the name in place of the struct's bytes.
void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }


class X11DotMenuTest : public X11WindowTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(X11DotMenuTest, TheDotsMenuOpensTheControlsOrStops) {
    const auto& c = GetParam();
    show();
    ASSERT_NO_FATAL_FAILURE(collapseToDot());

    // The menu runs its own loop: pick the item from inside it.
    QStringList shown;
    // A std::function, so that the lambda can name itself and start the timer again. It captures
    // locals by reference, so the test must not end before it has run to its end.
    std::function<void()> pick = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(widget);
            if (!menu || !menu->isVisible()) continue;
            for (QAction* action : menu->actions()) shown.append(action->text());
            // Making the action active and pressing Return triggers it the way the keyboard does,
            // which also closes the menu.
            menu->setActiveAction(menu->actions().at(c.item));
            QTest::keyClick(menu, Qt::Key_Return);
            return;
        }
        // The menu is not open yet: look again in 50 ms.
        QTimer::singleShot(50, pick);
    };
    // Armed before the click, because the open menu holds up the code that is waiting below until
    // an item is picked.
    QTimer::singleShot(50, pick);
    clickOn(panelItem("noticeDot"), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 3000));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Abrir controles"), QStringLiteral("Detener sesión")}));
    // For the stop item the controls are closed from the start, so there the count of 1 is what
    // shows that the item worked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->state().expanded() == c.expands && stops == c.stops; }, 3000));
    pointerTo(QPoint(20, 600));
}

// The generator names the tests after the case, as in
// Items/X11DotMenuTest.TheDotsMenuOpensTheControlsOrStops/openControls, so names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Items, X11DotMenuTest,
                         ::testing::Values(MenuCase{"openControls", 0, true, 0}, MenuCase{"stop", 1, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11WindowTest, ReturningToTheApplicationRefreshesThePermissions) {
    window->requestActivate();
    // The application must be active first, so that losing and regaining the focus are real
    // changes.
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 3000));

    const xcb_window_t other = display.makeFocusedWindow();
    // The window manager maps the window in its own time, and the X server refuses the focus to a
    // window that is not viewable.
    QTest::qWait(100);
    display.focus(other);
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 3000));
    platform->screenAllowed = true;
    QTest::qWait(50);
    // Granted while another window has the focus: the old answer still stands, so the change below
    // comes from the return.
    EXPECT_FALSE(permissions->screen());

    display.focus(mainId());
    EXPECT_TRUE(QTest::qWaitFor([&] { return permissions->screen(); }, 3000));
    xcb_destroy_window(display.connection(), other);
    // xcb only queues the request; the flush sends it.
    xcb_flush(display.connection());
}

// The remote canvas with control held: keys as the X server sends them, and
// the keyboard grab that takes the system's shortcuts to the host.
class RemoteCanvasX11Test : public X11WindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(X11WindowTest::SetUp());
        // A skip is no fatal failure, so the check above lets it through, and without this line
        // the code would go on without a loaded window.
        if (IsSkipped()) return;
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        tessam.set("image", picture);
        tessam.set("controlEpoch", canvasEpoch);
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        canvas = find<RemoteCanvas>("remoteCanvas");
        ASSERT_NE(canvas, nullptr);
    }

    // Another program asks for the keyboard; true when it got it (and gives it back at once).
    bool otherClientGrabsTheKeyboard() {
        auto* connection = display.connection();
        std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> reply(
            xcb_grab_keyboard_reply(connection,
                                    xcb_grab_keyboard(connection, 0, display.root(), XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr),
            &std::free);
        // While another client, here the application, holds the keyboard, the server answers with
        // another status. So false means that the canvas has its grab.
        const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        if (grabbed) xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        // A round trip: the server has let go before the canvas asks for the keyboard.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        return grabbed;
    }

    // Sent straight to the window by Qt, so neither the real pointer nor what lies over the window
    // matters.
    void clickOnCanvas() {
        QTest::mouseClick(window, Qt::LeftButton, {},
                          canvas->mapToScene(QPointF(canvas->width() / 2, canvas->height() / 2)).toPoint());
    }
    // Keys typed through the X server, as the user would.
    static void type(const char* keys) { std::system((std::string("xdotool key ") + keys).c_str()); }

    RemoteCanvas* canvas = nullptr;
};

TEST_F(RemoteCanvasX11Test, TheFocusGrabsTheKeyboardUntilControlAltEscape) {
    // The keyboard is free at the start, so a refusal later is the canvas's doing.
    ASSERT_TRUE(otherClientGrabsTheKeyboard());
    clickOnCanvas();
    ASSERT_TRUE(canvas->hasActiveFocus());
    EXPECT_TRUE(waitFor([&] { return tessam.keyboardNotice == RemoteCanvas::shortcutsActiveText; }));
    EXPECT_EQ(tessam.keyboardNotice, QStringLiteral("Atajos remotos activos · Ctrl + Alt + Esc libera el teclado"));
    EXPECT_FALSE(otherClientGrabsTheKeyboard());

    // Drops what the click sent, so that only the shortcut's inputs are left to check.
    tessam.inputs.clear();
    type("ctrl+alt+Escape");
    EXPECT_TRUE(waitFor([&] { return !canvas->hasActiveFocus(); }));
    EXPECT_TRUE(waitFor([&] { return otherClientGrabsTheKeyboard(); }));
    // Only this code is forbidden: the modifiers are pressed before the shortcut is complete and
    // may reach the host.
    for (const auto& input : tessam.inputs) EXPECT_NE(input.code, 53) << "the release shortcut reached the host";
}

TEST_F(RemoteCanvasX11Test, RevokingControlGivesTheKeyboardBack) {
    clickOnCanvas();
    ASSERT_TRUE(waitFor([&] { return tessam.keyboardNotice == RemoteCanvas::shortcutsActiveText; }));
    tessam.set("controlEpoch", QString());
    // Checked without a wait: the focus has to be gone by the time set() returns. The grab may
    // follow later.
    EXPECT_FALSE(canvas->hasActiveFocus());
    EXPECT_TRUE(waitFor([&] { return otherClientGrabsTheKeyboard(); }));
}

TEST_F(RemoteCanvasX11Test, KeysFromTheXServerGoToTheHostWithTheirWireCodes) {
    clickOnCanvas();
    // Typing starts only once the grab is reported, so that ctrl+q goes to the canvas.
    ASSERT_TRUE(waitFor([&] { return tessam.keyboardNotice == RemoteCanvas::shortcutsActiveText; }));
    tessam.inputs.clear();
    type("shift+a");
    type("ctrl+q");  // the application's quit shortcut is the host's key while the canvas has control
    using namespace ModifierFlags;
    using Action = RemoteInput::Action;
    // A pointer move of the click may still arrive; only the keys are looked at.
    const auto keys = [&] {
        std::vector<RemoteInput> out;
        for (const auto& input : tessam.inputs)
            if (input.action != Action::move) out.push_back(input);
        return out;
    };
    // Two strokes with four inputs each: modifier down, key down, modifier up, key up.
    ASSERT_TRUE(waitFor([&] { return keys().size() >= 8; }));
    // In the rows below the fifth value is the key code and the sixth the modifiers held. Shift+a
    // gives 56 with shift, 0 with shift, 56 with none, and then the key-up of 0 with none, as
    // shift is already up.
    const std::string e = canvasEpoch.toStdString();
    // xdotool lets go of the modifier before the key.
    const std::vector<RemoteInput> expected = {
        {e, Action::flags, 0, 0, 56, shift, 0},   {e, Action::keyDown, 0, 0, 0, shift, 0},
        {e, Action::flags, 0, 0, 56, 0, 0},       {e, Action::keyUp, 0, 0, 0, 0, 0},
        {e, Action::flags, 0, 0, 59, control, 0}, {e, Action::keyDown, 0, 0, 12, control, 0},
        {e, Action::flags, 0, 0, 59, 0, 0},       {e, Action::keyUp, 0, 0, 12, 0, 0},
    };
    // The whole list is compared, so an extra, missing or reordered input fails too.
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace tessam
