// The timing wheel driven by mouse and wheel events through a window, as the
// user would turn it, and drawn into an image.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>
#include <ostream>
#include <utility>
#include <vector>

#include "qt_gui_application.h"
#include "timing_wheel.h"

namespace tessam {
namespace {

// Puts an 82 × 82 wheel at (40, 40) in a 200 × 200 window, so its centre is (41, 41) in its own
// coordinates and (81, 81) in the window's. Events are sent to the window, which has to find the
// wheel and deliver them as it would for a real user.
class TimingWheelTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(200, 200);
        wheel.setParentItem(window.contentItem());
        wheel.setPosition(QPointF(40, 40));
        wheel.setSize(QSizeF(82, 82));
        window.show();
    }

    // Positions are in the wheel's own coordinates.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = {}) {
        const QPointF inWindow = at + wheel.position();
        // A move is not caused by a button, so Qt expects NoButton there and the buttons kept down
        // in held. In the same way a release lists the left button as its cause but no longer as
        // held.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, inWindow, window.mapToGlobal(inWindow), button, held, modifiers);
        QCoreApplication::sendEvent(&window, &event);
    }
    void press(QPointF at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void drag(QPointF to, Qt::KeyboardModifiers modifiers = {}) { mouse(QEvent::MouseMove, to, Qt::LeftButton, modifiers); }
    void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at, Qt::NoButton); }

    // Scrolls over the wheel's centre. Angles are in eighths of a degree as Qt counts them, so an
    // ordinary mouse notch is 120; pixels stays null for a device that reports only angles.
    void scroll(QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers = {}) {
        const QPointF at = wheel.position() + QPointF(41, 41);
        QWheelEvent event(at, window.mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(&window, &event);
    }

    // The spy is not cleared during a test, so this lists the reports since the fixture was made,
    // oldest first.
    std::vector<double> reported() const {
        std::vector<double> values;
        for (const auto& call : spy) values.push_back(call.at(0).toDouble());
        return values;
    }

    // Calls paint() directly, without the window's rendering, on an image cleared first because a
    // new QImage holds undefined pixels. Size and value are set on each call and stay on the wheel
    // afterwards, so calls do not depend on each other but do change the fixture.
    QImage drawn(double value, QSizeF size = QSizeF(82, 82)) {
        wheel.setSize(size);
        wheel.setValue(value);
        QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        wheel.paint(&painter);
        return image;
    }

    // Made before the window.
    QApplication& application = qtGuiApplication(/*offscreen=*/true);
    QQuickWindow window;
    // Declared after the window and so destroyed before it. Setting a parent item does not hand
    // over ownership, so the wheel is destroyed only once, as a member.
    TimingWheel wheel;
    QSignalSpy spy{&wheel, &TimingWheel::changed};
};

// Each move is an offset from the press point, not from the move before it.
struct DragCase {
    const char* name;
    double from;
    std::vector<QPointF> moves;  // from (20, 40)
    Qt::KeyboardModifiers modifiers;
    std::vector<double> expected;  // reported after each move
};
void PrintTo(const DragCase& c, std::ostream* out) { *out << c.name; }

class TimingWheelDrag : public TimingWheelTest, public ::testing::WithParamInterface<DragCase> {};

// The value is the start value plus the distance right minus the distance down, times ten with
// Shift, then rounded and kept within ±2000. In right30, moves to 10 and 30 from a start of 100
// give 110 and 130; adding each move to the last result would give 140.
TEST_P(TimingWheelDrag, AValueDerivedFromWhereTheDragStarted) {
    const auto& c = GetParam();
    wheel.setValue(c.from);
    const QPointF start(20, 40);
    press(start);
    EXPECT_EQ(wheel.value(), c.from);  // pressing changes nothing
    for (const QPointF& move : c.moves) drag(start + move, c.modifiers);
    release(start + c.moves.back());
    EXPECT_EQ(reported(), c.expected);
    EXPECT_EQ(wheel.value(), c.expected.back());
}

// Limits apply after the Shift factor: -1000 - 200 × 10 is -3000 and stops at -2000. A move that
// leaves the value as it was still reports, as the second 2000 and the cancelling diagonal show.
INSTANTIATE_TEST_SUITE_P(
    Moves, TimingWheelDrag,
    ::testing::Values(
        DragCase{"right30", 100, {{10, 0}, {30, 0}}, {}, {110, 130}},
        DragCase{"right30WithShift", 100, {{30, 0}}, Qt::ShiftModifier, {400}},
        DragCase{"upRaisesDownLowers", 0, {{0, -12}, {0, 7}}, {}, {12, -7}},
        DragCase{"rightAndDownCancel", 100, {{15, 15}}, {}, {100}},
        DragCase{"halfPointsRoundAwayFromZero", 0, {{2.5, 0}, {-2.5, 0}, {0.4, 0}}, {}, {3, -3, 0}},
        DragCase{"beyondTheTopStopsAt2000", 1990, {{5, 0}, {40, 0}, {400, 0}}, {}, {1995, 2000, 2000}},
        DragCase{"beyondTheBottomStopsAtMinus2000", -1000, {{-200, 0}}, Qt::ShiftModifier, {-2000}},
        DragCase{"aFractionalStartIsRoundedByTheFirstMove", 12.7, {{0, 0}}, {}, {13}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimingWheelTest, OnlyTheLeftButtonDrags) {
    mouse(QEvent::MouseButtonPress, QPointF(20, 40), Qt::RightButton);
    mouse(QEvent::MouseMove, QPointF(60, 40), Qt::RightButton);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(wheel.value(), 0);
}

TEST_F(TimingWheelTest, ASecondDragStartsFromTheValueTheFirstLeft) {
    press(QPointF(20, 40));
    drag(QPointF(50, 40));
    release(QPointF(50, 40));
    // A press takes both its point and the current value as the new origin. From 30, moving 10 to
    // the left gives 20; keeping the first press's value of 0 would give -10.
    press(QPointF(70, 70));
    drag(QPointF(60, 70));
    EXPECT_EQ(reported(), (std::vector<double>{30, 20}));
}

struct ScrollCase {
    const char* name;
    double from;
    QPoint pixels;
    QPoint angle;
    Qt::KeyboardModifiers modifiers;
    double expected;
};
void PrintTo(const ScrollCase& c, std::ostream* out) { *out << c.name; }

class TimingWheelScroll : public TimingWheelTest, public ::testing::WithParamInterface<ScrollCase> {};

// One event must give exactly one report, even when the value stays the same, because the whole
// list is compared with a single entry.
TEST_P(TimingWheelScroll, EachScrollSetsTheValueAndReportsIt) {
    const auto& c = GetParam();
    wheel.setValue(c.from);
    scroll(c.pixels, c.angle, c.modifiers);
    EXPECT_EQ(reported(), std::vector<double>{c.expected});
    EXPECT_EQ(wheel.value(), c.expected);
}

// A notch of 120 is one step, or ten with Shift, and the sum is rounded with halves going away
// from zero. An angle of 48 is 0.4 of a step and leaves 0, while 60 is 0.5 and gives 1. From 1995,
// a notch with Shift would reach 2005 and stops at 2000.
INSTANTIATE_TEST_SUITE_P(
    Deltas, TimingWheelScroll,
    ::testing::Values(ScrollCase{"aNotchUp", 0, {}, {0, 120}, {}, 1},
                      ScrollCase{"aNotchDown", 5, {}, {0, -120}, {}, 4},
                      ScrollCase{"aNotchWithShift", 5, {}, {0, 120}, Qt::ShiftModifier, 15},
                      ScrollCase{"pointFourLeavesTheValueButStillReports", 0, {}, {0, 48}, {}, 0},
                      ScrollCase{"pointFiveGivesOne", 0, {}, {0, 60}, {}, 1},
                      ScrollCase{"minusPointFiveGivesMinusOne", 0, {}, {0, -60}, {}, -1},
                      ScrollCase{"touchpadPoints", 0, {0, 7}, {0, 840}, {}, 7},
                      ScrollCase{"sidewaysOnlyKeepsTheValue", 3, {}, {120, 0}, {}, 3},
                      ScrollCase{"stopsAtTheTop", 1995, {}, {0, 120}, Qt::ShiftModifier, 2000},
                      ScrollCase{"stopsAtTheBottom", -2000, {}, {0, -120}, {}, -2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimingWheelTest, ANumberSetFromOutsideIsShownUnchangedAndNotReported) {
    // Two signals are told apart here: valueChanged fires when the property gets a different
    // number, whoever sets it, while the fixture's spy hears changed, which reports turning by the
    // user. Setting 12.7 twice therefore counts once here and not at all there.
    QSignalSpy values(&wheel, &TimingWheel::valueChanged);
    wheel.setValue(12.7);
    wheel.setValue(12.7);
    EXPECT_EQ(wheel.value(), 12.7);
    EXPECT_EQ(values.count(), 1);
    EXPECT_EQ(spy.count(), 0);
    wheel.setValue(2500);  // the owner clamps, not the wheel
    EXPECT_EQ(wheel.value(), 2500);
}

TEST_F(TimingWheelTest, TheTicksTurnOneDegreePerMillisecondAndAFullTurnEvery360) {
    const QImage at10 = drawn(10);
    // 370 leaves 10 after a full turn, so the images must match pixel by pixel. That 20 looks
    // different shows that the tick pattern does not simply repeat every 10 degrees, which would
    // hide a wrong angle.
    EXPECT_EQ(drawn(370), at10);
    EXPECT_NE(drawn(20), at10);
    // The remainder keeps the value's sign: -370 draws as -10.
    EXPECT_EQ(drawn(-370), drawn(-10));
    EXPECT_NE(drawn(-10), at10);
    // A fractional value turns by that fraction.
    EXPECT_EQ(drawn(372.5), drawn(12.5));
    // Painting must not round the value first, or 12.5 would look like 13.
    EXPECT_NE(drawn(12.5), drawn(13));
}

TEST_F(TimingWheelTest, ThePaintedWheelHasItsFaceTicksAndMarker) {
    // With the centre at (41, 41), the sampled spots lie 19 below it for the face, 18 above it for
    // the marker and 29 to its right for a tick. The tick is only required to be darker than the
    // face, since smoothed edges leave its exact shade open.
    const QImage image = drawn(0);
    // Outside the inset oval nothing is drawn.
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
    // The face, between the ticks and the marker.
    EXPECT_EQ(image.pixelColor(41, 60), QColor(0xf2, 0xf2, 0xf7));
    // The marker near the top stays put.
    EXPECT_EQ(image.pixelColor(41, 23), QColor(0x00, 0x7a, 0xff));
    EXPECT_EQ(drawn(90).pixelColor(41, 23), QColor(0x00, 0x7a, 0xff));
    // At value 0 the tick at angle 0 lies on the right, on the centre line.
    EXPECT_LT(drawn(0).pixelColor(70, 41).red(), 0xd0);
    EXPECT_EQ(drawn(7.5).pixelColor(70, 41), QColor(0xf2, 0xf2, 0xf7));  // turned off that spot
}

TEST_F(TimingWheelTest, ATinyWheelDrawsNothing) {
    // A side of 10 is too small even when the other is large, so each side is tried alone and then
    // both together.
    for (QSizeF size : {QSizeF(10, 82), QSizeF(82, 10), QSizeF(10, 10)}) {
        const QImage image = drawn(0, size);
        bool blank = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) blank = blank && image.pixelColor(x, y).alpha() == 0;
        EXPECT_TRUE(blank) << size.width() << "x" << size.height();
    }
    // At 11 × 11, one step above the limit, the centre pixel must already carry paint.
    EXPECT_NE(drawn(0, QSizeF(11, 11)).pixelColor(5, 5).alpha(), 0);
}

}  // namespace
}  // namespace tessam
