// The remote canvas: what it draws, and the remote input it makes of this
// computer's mouse and keys.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "remote/modifier_flags.h"
#include "remote_canvas.h"
#include "view_fixture.h"

namespace tessam {
namespace {

using Action = RemoteInput::Action;
using namespace ModifierFlags;

const QString epochA = QStringLiteral("A3F1C2D4-0000-4000-8000-123456789ABC");
// A second grant, for the tests in which control changes hands while the canvas or another item
// has the focus.
const QString epochB = QStringLiteral("B3F1C2D4-0000-4000-8000-123456789ABC");

// X keycodes, keysyms and state bits of the events an X server sends.
constexpr quint32 keyA = 38, keyEscape = 9, keyControlL = 37, keyAltL = 64, keyLeft = 113, keyShiftL = 50;
// X reports the modifiers as they were before the event. The press of Shift itself therefore
// carries 0, and its release still carries shiftMask.
constexpr quint32 shiftMask = 1, controlMask = 4, mod1Mask = 8;

// A 1000 x 1000 canvas, a text field in the black margin above the picture,
// and an application shortcut on Ctrl+Q.
class RemoteCanvasTest : public ViewFixture {
protected:
    // The clock and both connections are in place before a test can send input, so nothing goes
    // unrecorded. The window must be active at the end, since no item can hold the active focus
    // otherwise.
    void SetUp() override {
        ViewFixture::SetUp();
        loadView("property int shortcutHits: 0\n"
                 "RemoteCanvas { objectName: 'canvas'; anchors.fill: parent }\n"
                 "TextField { objectName: 'field'; x: 0; y: 0; width: 120; height: 30 }\n"
                 "Shortcut { sequence: 'Ctrl+Q'; context: Qt.ApplicationShortcut; onActivated: shortcutHits++ }",
                 1000, 1000);
        canvas = find<RemoteCanvas>("canvas");
        ASSERT_NE(canvas, nullptr);
        // Time moves only when a test advances it, which makes the limit on moves and the ageing
        // of the host's pointer repeatable.
        canvas->setClock(clock);
        QObject::connect(canvas, &RemoteCanvas::send, [this](const RemoteInput& input) { sent.push_back(input); });
        QObject::connect(canvas, &RemoteCanvas::keyboardStatus, [this](const QString& text) { statuses << text; });
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // A picture of 1920 x 1080 in one colour: at this size it lies between
    // y = 218.75 and 781.25, with black above and below.
    void showPicture(QColor colour = Qt::red, QSize size = QSize(1920, 1080)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        canvas->setImage(image);
    }
    void grant(const QString& epoch = epochA) { canvas->setEpoch(epoch); }

    // Only the native codes are filled in; Qt's key is 0 and its modifiers are empty, so the
    // canvas has to work from keycode, keysym and state. The event goes to the window, which
    // passes it to the focused item, and sendEvent returns after it has been handled.
    void key(QEvent::Type type, quint32 keycode, quint32 state, quint32 keysym = 0, bool repeat = false) {
        QKeyEvent event(type, 0, Qt::NoModifier, keycode, keysym, state, QString(), repeat);
        QCoreApplication::sendEvent(window, &event);
    }
    // The two deltas are Qt's pixelDelta, which touchpads may fill in, and angleDelta, in eighths
    // of a degree, where a usual wheel gives 120 for one notch.
    void wheel(QPoint at, QPoint pixels, QPoint angle) {
        QWheelEvent event(at, window->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(window, &event);
    }
    // Picks out one kind of input in the order it was sent, so that a test can ignore moves that
    // accompany a click.
    std::vector<RemoteInput> of(Action action) const {
        std::vector<RemoteInput> found;
        for (const auto& input : sent) {
            if (input.action == action) found.push_back(input);
        }
        return found;
    }
    // Renders and reads back the whole window for one pixel. The coordinates match those of mouse
    // events as long as the window has a scale factor of 1.
    QColor pixel(int x, int y) { return window->grabWindow().pixelColor(x, y); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RemoteCanvas* canvas = nullptr;
    std::vector<RemoteInput> sent;
    QStringList statuses;
};

TEST_F(RemoteCanvasTest, DrawsThePictureFittedOnBlack) {
    EXPECT_EQ(pixel(500, 500), QColor(Qt::black));  // nothing but black without a picture
    EXPECT_TRUE(canvas->contentRect().isEmpty());
    showPicture(Qt::red);
    // The width decides the scale: 1000 / 1920 makes the height 1080 * 1000 / 1920 = 562.5, and
    // half of the remaining 437.5 is the top margin of 218.75.
    EXPECT_EQ(canvas->contentRect(), QRectF(0, 218.75, 1000, 562.5));
    EXPECT_TRUE(waitFor([&] { return pixel(500, 500) == QColor(Qt::red); }));
    EXPECT_EQ(pixel(500, 100), QColor(Qt::black));
    EXPECT_EQ(pixel(500, 900), QColor(Qt::black));
    EXPECT_EQ(pixel(2, 300), QColor(Qt::red));

    // A tall picture stands in the middle with black beside it.
    showPicture(Qt::blue, QSize(500, 1000));
    // Here the height decides. The picture already is 1000 high, so it keeps its size and leaves
    // 250 on either side.
    EXPECT_EQ(canvas->contentRect(), QRectF(250, 0, 500, 1000));
    EXPECT_TRUE(waitFor([&] { return pixel(500, 500) == QColor(Qt::blue); }));
    EXPECT_EQ(pixel(100, 500), QColor(Qt::black));

    // A null image takes the picture away again, and the old one must not stay on the screen.
    canvas->setImage(QImage());
    EXPECT_FALSE(canvas->hasImage());
    EXPECT_TRUE(waitFor([&] { return pixel(500, 500) == QColor(Qt::black); }));
}

// The picture covers whole pixels from edge to edge: no blended rows against
// the black, and its halves stay where they were.
TEST_F(RemoteCanvasTest, TheScaledPictureEndsOnWholePixels) {
    // One picture whose edges fall inside a pixel. The pixel at 218 would be covered by a quarter
    // and the one at 781 by a quarter as well; both must stay black, and 219 and 780 must show the
    // pure colour.
    struct Case {
        QSize size;
        QPoint firstInside, lastInside, before, after;
        // The wide picture is probed down column 250, which lies in its red left half from top to
        // bottom. The tall one is probed along row 250 and so ends in the blue half.
        QColor last;
    };
    // 218.75 and 781.25 across the short side.
    const Case cases[] = {
        {QSize(1920, 1080), {250, 219}, {250, 780}, {250, 218}, {250, 781}, Qt::red},
        {QSize(1080, 1920), {219, 250}, {780, 250}, {218, 250}, {781, 250}, Qt::blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        // Red on the left half and blue on the right.
        QImage image(c.size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < image.height(); ++y) {
            // Format_RGB32 stores one QRgb per pixel, so half a scan line can be filled as a plain
            // array.
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), image.width() / 2, qRgb(255, 0, 0));
        }
        canvas->setImage(image);
        const QRectF shown = canvas->contentRect();
        // A point in the middle of the blue half: for the wide picture 500 + 1000 / 4 = 750, for
        // the tall one 500 + 562.5 / 4, cut to 640.
        const QPoint rightHalf(int(shown.center().x() + shown.width() / 4), int(shown.center().y()));
        ASSERT_TRUE(waitFor([&] { return pixel(rightHalf.x(), rightHalf.y()) == QColor(Qt::blue); }));
        // All four probes read the same grab, so they describe a single frame.
        const QImage drawn = window->grabWindow();
        EXPECT_EQ(drawn.pixelColor(c.firstInside), QColor(Qt::red));
        EXPECT_EQ(drawn.pixelColor(c.lastInside), c.last);
        EXPECT_EQ(drawn.pixelColor(c.before), QColor(Qt::black));
        EXPECT_EQ(drawn.pixelColor(c.after), QColor(Qt::black));
    }
}

TEST_F(RemoteCanvasTest, DrawsTheHostsPointerUntilItGoesStale) {
    showPicture(Qt::red);
    // Position 0.5, 0.5 is window point (500, 500). The test raises the serial with every new
    // pointer it reports.
    canvas->setRemoteCursor(QVariantMap{{"x", 0.5}, {"y", 0.5}, {"visible", true}, {"serial", 1}, {"localOwner", false}});
    EXPECT_TRUE(canvas->drawsRemoteCursor());
    // Inside the arrow, whose tip is the pointer's place.
    EXPECT_TRUE(waitFor([&] { return pixel(502, 507) == QColor(Qt::white); }));
    // Just above and to the left of the tip the picture must be untouched, which shows that the
    // arrow hangs from its tip and is not centred on it.
    EXPECT_EQ(pixel(496, 496), QColor(Qt::red));

    // One second without a new report is enough to make the pointer stale; the exact limit is not
    // tested here.
    clock->advance(1.0);
    EXPECT_FALSE(canvas->drawsRemoteCursor());
    EXPECT_TRUE(waitFor([&] { return pixel(502, 507) == QColor(Qt::red); }));  // the refresh removes it

    // At the picture's right edge the arrow is cut off where the picture ends.
    showPicture(Qt::blue, QSize(500, 1000));
    // The tip lies at 250 + 0.99 * 500 = 745, and the picture ends at 750. The arrow must
    // therefore show at 747 and be gone at 751, where the black margin begins.
    canvas->setRemoteCursor(QVariantMap{{"x", 0.99}, {"y", 0.5}, {"visible", true}, {"serial", 2}, {"localOwner", false}});
    EXPECT_TRUE(waitFor([&] { return pixel(747, 507) == QColor(Qt::white); }));
    // Saving does not create missing folders, so this is done first. The image is kept for people
    // to look at; no check reads it.
    QDir().mkpath(QStringLiteral(TESSAM_ARTIFACT_DIR));
    window->grabWindow().save(QStringLiteral(TESSAM_ARTIFACT_DIR "/remote-canvas-pointer.png"));
    EXPECT_EQ(pixel(751, 510), QColor(Qt::black));

    // A pointer reported as invisible and a missing report are two different inputs with the same
    // result.
    canvas->setRemoteCursor(QVariantMap{{"x", 0.5}, {"y", 0.5}, {"visible", false}, {"serial", 3}, {"localOwner", false}});
    EXPECT_FALSE(canvas->drawsRemoteCursor());
    canvas->setRemoteCursor(QVariant());
    EXPECT_FALSE(canvas->drawsRemoteCursor());
}

struct PointCase {
    const char* name;
    QSize picture;
    QPoint at;
    // Fractions of the picture's width and height, counted from its top left corner.
    std::optional<QPointF> expected;  // none: outside the picture, nothing sent
};
void PrintTo(const PointCase& c, std::ostream* out) { *out << c.name; }

class PointTest : public RemoteCanvasTest, public ::testing::WithParamInterface<PointCase> {};

TEST_P(PointTest, APressLandsOnThePicturesPixelUnderThePointer) {
    const auto& c = GetParam();
    showPicture(Qt::red, c.picture);
    grant();
    QTest::mousePress(window, Qt::LeftButton, {}, c.at);
    QTest::mouseRelease(window, Qt::LeftButton, {}, c.at);
    // Checked before the cases part, as a click on the margin takes the focus too, even though it
    // sends nothing.
    EXPECT_TRUE(canvas->hasActiveFocus());  // a click takes the focus with an epoch, picture or margin
    const auto downs = of(Action::down);
    if (!c.expected) {
        EXPECT_TRUE(downs.empty());
        EXPECT_TRUE(of(Action::up).empty());  // its release sends nothing either
        return;
    }
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(QString::fromStdString(downs[0].epoch), epochA);
    EXPECT_EQ(downs[0].code, 0);
    // The tolerance allows for floating-point rounding alone; a position off by a single pixel
    // would be about 0.001 and fail.
    EXPECT_NEAR(downs[0].x, c.expected->x(), 1e-9);
    EXPECT_NEAR(downs[0].y, c.expected->y(), 1e-9);
    ASSERT_EQ(of(Action::up).size(), 1u);
}

// The wide picture starts at y = 218.75, so a click at y = 359 lies 140.25 into a height of 562.5,
// and one at y = 219 lies 0.25 into it. The 540 x 1080 picture is drawn 500 wide from x = 250, so
// x = 749 gives 499 / 500. Positions are thus counted from the exact rectangle, not from the whole
// pixels that are drawn.
INSTANTIATE_TEST_SUITE_P(
    Points, PointTest,
    ::testing::Values(PointCase{"centreOfAWidePicture", {1920, 1080}, {500, 500}, QPointF(0.5, 0.5)},
                      PointCase{"quarterOfAWidePicture", {1920, 1080}, {250, 359}, QPointF(0.25, 140.25 / 562.5)},
                      PointCase{"topLeftPixel", {1920, 1080}, {0, 219}, QPointF(0, 0.25 / 562.5)},
                      PointCase{"marginAbove", {1920, 1080}, {500, 100}, std::nullopt},
                      PointCase{"marginBelow", {1920, 1080}, {500, 900}, std::nullopt},
                      PointCase{"centreOfATallPicture", {540, 1080}, {500, 500}, QPointF(0.5, 0.5)},
                      PointCase{"besideATallPicture", {540, 1080}, {100, 500}, std::nullopt},
                      PointCase{"rightEdgeOfATallPicture", {540, 1080}, {749, 250}, QPointF(499.0 / 500, 0.25)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteCanvasTest, RightButtonIsButtonOneAndTheMiddleButtonIsNotSent) {
    showPicture();
    grant();
    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(500, 500));
    QTest::mouseClick(window, Qt::MiddleButton, {}, QPoint(500, 500));
    const auto downs = of(Action::down);
    const auto ups = of(Action::up);
    // Exactly one press and one release for two clicks: the middle button must leave out both
    // halves, or the host would see a release without its press.
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].code, 1);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].code, 1);
}

// Qt calls AltGr the group switch; the host must keep it held while the
// pointer moves or clicks, as the keys' X state says option.
TEST_F(RemoteCanvasTest, AltGrHeldDuringAClickIsOption) {
    showPicture();
    grant();
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        std::uint64_t flags;
    } cases[] = {{"altGr", Qt::GroupSwitchModifier, option}, {"alt", Qt::AltModifier, option}, {"none", {}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts with an empty list, so the single press found below belongs to its own
        // modifier.
        sent.clear();
        QTest::mouseClick(window, Qt::LeftButton, c.modifiers, QPoint(500, 500));
        const auto downs = of(Action::down);
        ASSERT_EQ(downs.size(), 1u);
        EXPECT_EQ(downs[0].flags, c.flags);
    }
}

TEST_F(RemoteCanvasTest, AReleaseOutsideThePictureIsClampedToItsEdge) {
    showPicture();
    grant();
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(500, 500));
    // Lets enough time pass for the drag to get past the limit on moves, which is one in a
    // sixtieth of a second.
    clock->advance(0.1);
    QTest::mouseMove(window, QPoint(500, 950));  // a drag below the picture
    // The press began on the picture, so its release has to be sent wherever it happens; otherwise
    // the host would keep the button down. The point lies beyond the right and bottom edges, so
    // both coordinates become 1.0.
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(1500, 950));
    const auto moves = of(Action::move);
    ASSERT_FALSE(moves.empty());
    EXPECT_DOUBLE_EQ(moves.back().x, 0.5);
    EXPECT_DOUBLE_EQ(moves.back().y, 1.0);
    const auto ups = of(Action::up);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_DOUBLE_EQ(ups[0].x, 1.0);
    EXPECT_DOUBLE_EQ(ups[0].y, 1.0);
}

TEST_F(RemoteCanvasTest, HoveringSendsMovesOverThePictureOnlyAtMostSixtyASecond) {
    showPicture();
    grant();
    QTest::mouseMove(window, QPoint(500, 100));  // over the margin: nothing
    EXPECT_TRUE(sent.empty());
    // Puts distance between the loop and anything before it, so that its first moves are not held
    // back by earlier ones.
    clock->advance(1);
    for (int i = 0; i < 120; ++i) {
        // 120 moves in steps of 1/120 second make one second of hovering at twice the allowed
        // rate, so about every second move is sent. The lower bound of 55 leaves room for rounding
        // when the steps are added up.
        clock->advance(1.0 / 120);
        QTest::mouseMove(window, QPoint(300 + i, 500));
    }
    const auto moves = of(Action::move);
    EXPECT_LE(moves.size(), 60u);
    EXPECT_GE(moves.size(), 55u);
    EXPECT_NEAR(moves.back().y, 0.5, 1e-9);
    EXPECT_EQ(moves.back().code, 0);
}

TEST_F(RemoteCanvasTest, TheWheelScrollsInPixelsUpToAHundred) {
    showPicture();
    grant();
    wheel({500, 500}, {0, -250}, {0, -250});  // a touchpad's pixels
    wheel({500, 500}, {}, {0, 120});          // one notch of a wheel
    wheel({500, 500}, {}, {120, 0});          // sideways: the wire has no room for it
    wheel({500, 100}, {}, {0, 120});          // over the margin
    const auto scrolls = of(Action::scroll);
    ASSERT_EQ(scrolls.size(), 2u);
    // The pixels are used when there are any, and cut from -250 to -100. The angle in the same
    // event would have given less than 21 by the scale of the next check.
    EXPECT_DOUBLE_EQ(scrolls[0].delta, -100);
    // One notch of 120 becomes 10 pixels, so the angle is divided by 12.
    EXPECT_DOUBLE_EQ(scrolls[1].delta, 10);
    EXPECT_NEAR(scrolls[1].x, 0.5, 1e-9);
}

TEST_F(RemoteCanvasTest, WithoutAnEpochNothingIsSentAndTheFocusStaysAway) {
    showPicture();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    QTest::mouseMove(window, QPoint(510, 510));
    wheel({500, 500}, {}, {0, 120});
    // The click did not give the canvas the focus, so this key does not reach the host either.
    key(QEvent::KeyPress, keyA, 0);
    QTest::mouseMove(window, QPoint(500, 5));  // leaving the picture
    EXPECT_FALSE(canvas->hasActiveFocus());
    EXPECT_TRUE(sent.empty());
}

TEST_F(RemoteCanvasTest, KeysNeedTheFocusAndTakeTheirCodesFromTheKeyTable) {
    showPicture();
    grant();
    key(QEvent::KeyPress, keyA, 0);
    EXPECT_TRUE(sent.empty());  // no focus yet

    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    ASSERT_TRUE(canvas->hasActiveFocus());
    // Drops what the click sent, so that the list below holds keys alone.
    sent.clear();
    // The state is 0 because X gives it as it was before the press, yet the input sent must
    // already say shift.
    key(QEvent::KeyPress, keyShiftL, 0);
    key(QEvent::KeyPress, keyA, shiftMask);
    key(QEvent::KeyPress, keyA, shiftMask, 0, /*repeat=*/true);
    // The release half of a repeat is not passed on: the host gets two presses and then the one
    // real release.
    key(QEvent::KeyRelease, keyA, shiftMask, 0, /*repeat=*/true);  // X's repeats come in pairs
    key(QEvent::KeyRelease, keyA, shiftMask);
    key(QEvent::KeyRelease, keyShiftL, shiftMask);
    key(QEvent::KeyPress, keyLeft, 0);
    key(QEvent::KeyPress, 0, 0, 'q');  // only a keysym, as off X11
    key(QEvent::KeyPress, 0, 0, 0x20ac);  // a key the host has no code for: nothing
    const std::string e = epochA.toStdString();
    // The fifth value is the host's key code and the sixth its modifier flags. The code of A is 0,
    // so 0 is a valid code and cannot stand for "unknown". The left arrow carries two flags of its
    // own although no modifier is held.
    const std::vector<RemoteInput> expected = {
        {e, Action::flags, 0, 0, 56, shift, 0},
        {e, Action::keyDown, 0, 0, 0, shift, 0},
        {e, Action::keyDown, 0, 0, 0, shift, 0},
        {e, Action::keyUp, 0, 0, 0, shift, 0},
        {e, Action::flags, 0, 0, 56, 0, 0},
        {e, Action::keyDown, 0, 0, 123, numericPad | function, 0},
        {e, Action::keyDown, 0, 0, 12, 0, 0},
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(RemoteCanvasTest, ModifierKeysCarryTheStateAfterTheChange) {
    showPicture();
    grant();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    sent.clear();
    // The flags are worked out from the state before the event and the key itself. Releasing
    // Control with Control and Alt in the state leaves option; releasing Alt after that leaves 0.
    key(QEvent::KeyPress, keyControlL, 0);
    key(QEvent::KeyPress, keyAltL, controlMask);
    key(QEvent::KeyRelease, keyControlL, controlMask | mod1Mask);
    key(QEvent::KeyRelease, keyAltL, mod1Mask);
    key(QEvent::KeyPress, 66, 0);  // caps lock turns on with its press
    const std::string e = epochA.toStdString();
    const std::vector<RemoteInput> expected = {
        {e, Action::flags, 0, 0, 59, control, 0},
        {e, Action::flags, 0, 0, 58, control | option, 0},
        {e, Action::flags, 0, 0, 59, option, 0},
        {e, Action::flags, 0, 0, 58, 0, 0},
        {e, Action::flags, 0, 0, 57, capsLock, 0},
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(RemoteCanvasTest, ControlAltEscapeReleasesEverythingAndGivesTheKeyboardBack) {
    showPicture();
    grant();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    sent.clear();
    // Control is set in the state but Alt is not, so this is an ordinary key. It shows that the
    // shortcut needs both modifiers.
    key(QEvent::KeyPress, keyEscape, controlMask);  // without Alt it is the host's
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, Action::keyDown);
    EXPECT_EQ(sent[0].code, 53);
    EXPECT_EQ(sent[0].flags, control);

    sent.clear();
    key(QEvent::KeyPress, keyEscape, controlMask | mod1Mask);
    EXPECT_FALSE(canvas->hasActiveFocus());
    // One release for the shortcut, one for the focus going.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action, Action::releaseAll);
    EXPECT_EQ(sent[1].action, Action::releaseAll);
    // A release of everything carries the epoch and nothing else: no position, code or flags.
    EXPECT_EQ(sent[0], (RemoteInput{epochA.toStdString(), Action::releaseAll, 0, 0, 0, 0, 0}));
    // With the focus gone, further keys stay on this computer until the canvas is clicked again.
    key(QEvent::KeyPress, keyA, 0);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(RemoteCanvasTest, ApplicationShortcutsAreTheHostsKeysWhileTheCanvasHasControl) {
    // No picture is shown here on purpose: the epoch alone is enough for a click to take the focus
    // and for the canvas to claim the keys.
    grant();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    ASSERT_TRUE(canvas->hasActiveFocus());
    // Qt asks the focused item before it fires a shortcut, and that is the canvas's chance to keep
    // Ctrl+Q for the host.
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(window->property("shortcutHits").toInt(), 0);

    // The same key press works as the application's shortcut once control has ended, which also
    // proves that the shortcut was in order before.
    canvas->setEpoch(QString());
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(window->property("shortcutHits").toInt(), 1);
}

TEST_F(RemoteCanvasTest, ANewEpochTakesTheFocusOnlyFromTheCanvas) {
    showPicture();
    grant();
    auto* field = find<QQuickItem>("field");
    field->forceActiveFocus();
    ASSERT_TRUE(field->hasActiveFocus());
    grant(epochB);
    EXPECT_TRUE(field->hasActiveFocus());  // typing the other person's ID goes on
    // Losing control altogether must not disturb the text field either.
    canvas->setEpoch(QString());
    EXPECT_TRUE(field->hasActiveFocus());

    grant(epochA);
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    ASSERT_TRUE(canvas->hasActiveFocus());
    sent.clear();
    // This time the canvas itself has the focus. The user has to click again before keys go out
    // under a grant they did not start typing in.
    grant(epochB);
    EXPECT_FALSE(canvas->hasActiveFocus());
    // Losing the focus releases what the host holds, under the new grant.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, Action::releaseAll);
    // The release carries the new epoch although the click was made under the old one, so the
    // epoch has to change before the focus is dropped.
    EXPECT_EQ(QString::fromStdString(sent[0].epoch), epochB);
    key(QEvent::KeyPress, keyA, 0);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(RemoteCanvasTest, AnotherActiveWindowStopsMovesAndKeysAndReleasesThem) {
    showPicture();
    grant();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    sent.clear();
    QWindow other;
    // An assertion that fails inside a helper only leaves the helper; the macro makes this test
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(activateInstead(other));
    EXPECT_EQ(of(Action::releaseAll).size(), 1u);
    sent.clear();
    // Rules out the limit on moves as the reason why none is sent.
    clock->advance(1);
    QTest::mouseMove(window, QPoint(520, 520));
    EXPECT_TRUE(of(Action::move).empty());
}

TEST_F(RemoteCanvasTest, TheFocusReportsWhetherTheSystemShortcutsGoToTheHost) {
    grant();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    // An offscreen window cannot grab the keyboard.
    ASSERT_TRUE(waitFor([&] { return !statuses.isEmpty(); }));
    // Exactly one report is expected, so the canvas must not repeat the same status.
    EXPECT_EQ(statuses, QStringList{RemoteCanvas::shortcutsRefusedText});
}

// Stands in for the system's capture, noting what the canvas asks of it.
class RecordingShortcutCapture final : public ShortcutCapture {
public:
    // Notes the window even when the attempt is going to be refused, so started counts attempts
    // and not successes.
    bool start(std::uint32_t window) override {
        started.push_back(window);
        running = succeeds;
        return succeeds;
    }
    void stop() override { running = false; }

    // Set to false by a test to play a system that refuses the capture.
    bool succeeds = true;
    bool running = false;
    std::vector<std::uint32_t> started;
};

TEST_F(RemoteCanvasTest, TheShortcutCaptureRunsOnlyWhileTheCanvasHasTheKeys) {
    auto owned = std::make_unique<RecordingShortcutCapture>();
    // The canvas takes over ownership in the next line; this pointer is kept to look at the
    // capture, and is good for as long as the canvas holds it.
    auto* capture = owned.get();
    canvas->setShortcutCapture(std::move(owned));
    grant();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    ASSERT_TRUE(waitFor([&] { return capture->running; }));
    // The capture works with 32-bit window numbers, so the window's own ID is narrowed for the
    // comparison.
    EXPECT_EQ(capture->started, std::vector<std::uint32_t>{std::uint32_t(window->winId())});
    EXPECT_EQ(statuses, QStringList{RemoteCanvas::shortcutsActiveText});

    key(QEvent::KeyPress, keyEscape, controlMask | mod1Mask);
    // Checked without waiting: the capture must already have stopped when the key press returns,
    // as the user would otherwise be left without a keyboard for a moment.
    EXPECT_FALSE(capture->running) << "Ctrl+Alt+Esc gives the keyboard back";
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    ASSERT_TRUE(waitFor([&] { return capture->running; }));
    // An empty epoch ends control while the canvas still has the focus, which is a different way
    // to stop than the shortcut above.
    grant(QString());
    EXPECT_FALSE(capture->running) << "the end of control gives the keyboard back";

    capture->succeeds = false;
    // Removes the reports of the successful starts, so that the wait below ends on the refusal.
    statuses.clear();
    grant();
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    ASSERT_TRUE(waitFor([&] { return !statuses.isEmpty(); }));
    EXPECT_EQ(statuses, QStringList{RemoteCanvas::shortcutsRefusedText});
    // One start for the first click, one for the click after Ctrl+Alt+Esc and one for the refused
    // attempt; the capture is not tried again by itself.
    EXPECT_EQ(capture->started.size(), 3u);
}

TEST_F(RemoteCanvasTest, APointerMoveOverThePicturePredictsTheHostsPointer) {
    showPicture();
    grant();
    // The host reports its pointer at a tenth of the picture, far from where the mouse goes next,
    // so an arrow at the centre cannot come from this report.
    canvas->setRemoteCursor(QVariantMap{{"x", 0.1}, {"y", 0.1}, {"visible", true}, {"serial", 1}, {"localOwner", false}});
    // Half a second is long enough for the next move to be due, and shorter than the second after
    // which the pointer was seen to be stale.
    clock->advance(0.5);
    QTest::mouseMove(window, QPoint(500, 500));
    // The arrow shows at the new place without another report from the host, so the canvas has
    // drawn it from the local move. The pixel is the one probed in the earlier pointer test,
    // inside an arrow with its tip at (500, 500).
    EXPECT_TRUE(waitFor([&] { return pixel(502, 507) == QColor(Qt::white); }));
}

}  // namespace
}  // namespace tessam
