// The bottom of the side panel: the status lines and, while connected, the
// session section with the volumes and, on the guest, the playback timing
// with its wheel, field and buttons.
#include <gtest/gtest.h>

#include <QLocale>
#include <QMouseEvent>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

#include <ostream>
#include <string>

#include "side_panel_fixture.h"

namespace tessam {
namespace {

// Checks that the lower part of the side panel shows the controller's state, and that volume and
// timing changes come out as the right controller calls. Tests fill the fake, mostly through
// connectAs(), then load(), act through the helpers or simulated input events, and compare calls()
// as an exact ordered list, so a surplus call fails as surely as a lost one. The derived fixtures
// build on one another: playback timing connects as guest, and the offset field and wheel fixtures
// add a fixed locale and scrolling on top. State written directly must be in place before load();
// later changes go through set().
class SessionSectionTest : public SidePanelFixture {
protected:
    // Writes the fields directly without announcing a change, so it belongs before load(). A swap
    // in a running window goes through set("role", ...).
    void connectAs(int role) {
        tessam.connected = true;
        tessam.active = true;
        tessam.role = role;
    }
    // As a user's drag of the slider ends up.
    void slide(const char* slider, double value) {
        ASSERT_TRUE(pressable(slider));
        // Setting the value from code does not emit moved(), which Qt Quick keeps for the user's
        // own movement, so the signal is raised separately once the value is in place.
        find(slider)->setProperty("value", value);
        QMetaObject::invokeMethod(find(slider), "moved");
    }
    // Builds the entry expected in calls(): scheduled(80, 110) gives "scheduleTiming:80,110". A
    // plain %1 ignores the default locale, so the result is the same in the tests that switch to
    // Spanish or German.
    QString scheduled(double jitter, double offset) const {
        return QStringLiteral("scheduleTiming:%1,%2").arg(jitter).arg(offset);
    }
};

TEST_F(SessionSectionTest, TheStatusAndTheLastSessionsReason) {
    tessam.status = QStringLiteral("<b>Sesión</b> detenida.");
    load();
    EXPECT_EQ(text("statusText"), QStringLiteral("<b>Sesión</b> detenida."));
    EXPECT_EQ(find("statusText")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(find("statusText")->property("selectByMouse").toBool());
    // No last event has been set yet, so its line takes no part in the view; the prefix "Última
    // sesión: " appears only together with a reason.
    EXPECT_FALSE(visible("lastSessionText"));
    EXPECT_FALSE(visible("sessionSection"));

    set("lastSessionEvent", QStringLiteral("Llamada rechazada."));
    EXPECT_TRUE(visible("lastSessionText"));
    EXPECT_EQ(text("lastSessionText"), QStringLiteral("Última sesión: Llamada rechazada."));
}

TEST_F(SessionSectionTest, TheSectionComesWithTheConnectionAndStartsCollapsedEachTime) {
    connectAs(FakeTessam::host);
    tessam.keyboardNotice = QStringLiteral("Haz clic en la imagen para usar el teclado remoto.");
    tessam.voiceStatus = QStringLiteral("Voz por canal compartido");
    tessam.stats = QStringLiteral("Vídeo 0 · Audio edición 0 · Voz recibida 0");
    load();
    ASSERT_TRUE(visible("sessionSection"));
    EXPECT_EQ(text("filesGroupHeader"), QStringLiteral("Archivos"));
    EXPECT_FALSE(groupOpen("filesGroup"));
    EXPECT_EQ(text("keyboardNoticeText"), QStringLiteral("Haz clic en la imagen para usar el teclado remoto."));
    EXPECT_EQ(text("voiceStatusText"), QStringLiteral("Voz por canal compartido"));
    EXPECT_EQ(text("statsText"), QStringLiteral("Vídeo 0 · Audio edición 0 · Voz recibida 0"));
    for (const char* line : {"keyboardNoticeText", "voiceStatusText", "statsText"})
        EXPECT_EQ(find(line)->property("textFormat").toInt(), int(Qt::PlainText)) << line;
    EXPECT_EQ(text("usageHelp"),
              QStringLiteral("Ratón: clic, arrastre, botón derecho y rueda vertical. Teclado físico; usa la misma "
                             "distribución en ambos equipos. Ctrl+Alt+Esc libera el foco local. Archivos: Ctrl + C en el "
                             "gestor de archivos ofrece traerlos; confirma Descargas o elige destino."));

    // The group has to be opened here, or the last check would pass for a group that had never
    // been anything but collapsed.
    toggleGroup("filesGroup");
    EXPECT_TRUE(find("transferPanel"));
    set("connected", false);
    // set() also carries out deferred deletions, so views dropped with the connection are gone
    // before the next one builds the section again.
    EXPECT_FALSE(visible("sessionSection"));
    set("connected", true);
    EXPECT_FALSE(groupOpen("filesGroup"));
}

TEST_F(SessionSectionTest, PreparingCommandShortcutsOpensTheGuideAtItsFourthStep) {
    connectAs(FakeTessam::guest);
    load();
    // Stops here if the guide is already open, since the checks after the press would then prove
    // nothing.
    ASSERT_FALSE(permissions->wizard());  // the guide was completed before
    EXPECT_EQ(text("commandShortcutsButton"), QStringLiteral("Preparar atajos Super en este equipo"));
    press("commandShortcutsButton");
    // Steps count from zero, so 3 is the fourth.
    EXPECT_EQ(permissions->step(), 3);
    EXPECT_TRUE(permissions->wizard());
    // The sheet may take a few turns of the event loop to open, so this polls instead of checking
    // once.
    EXPECT_TRUE(waitFor([&] { return opened("setupGuideSheet"); }));
}

struct PercentCase {
    const char* name;
    double volume;
    int shown;
};
void PrintTo(const PercentCase& c, std::ostream* out) { *out << c.name; }

class VolumePercentages : public SessionSectionTest, public ::testing::WithParamInterface<PercentCase> {};

TEST_P(VolumePercentages, WholePercentTruncatedAfterASmallEpsilon) {
    const auto& c = GetParam();
    connectAs(FakeTessam::host);
    // Both volumes get the same value, so each row checks both labels.
    tessam.programVolume = c.volume;
    tessam.voiceVolume = c.volume;
    load();
    EXPECT_EQ(text("programVolumeText"), QStringLiteral("Edición: %1 %").arg(c.shown));
    EXPECT_EQ(text("voiceVolumeText"), QStringLiteral("Voz: %1 %").arg(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumePercentages,
                         ::testing::Values(PercentCase{"full", 1.0, 100}, PercentCase{"justUnderFull", 0.999, 99},
                                           PercentCase{"half", 0.5, 50}, PercentCase{"point29", 0.29, 29},
                                           PercentCase{"point57", 0.57, 57}, PercentCase{"point58", 0.58, 58},
                                           PercentCase{"point07", 0.07, 7}, PercentCase{"silent", 0.0, 0},
                                           PercentCase{"justUnderOnePercent", 0.0099, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionSectionTest, EveryVolumeChangeReachesThePlayOutOnceWithTheNewValue) {
    connectAs(FakeTessam::host);
    load();
    EXPECT_TRUE(calls().isEmpty());  // nothing when the section appears
    slide("programVolumeSlider", 0.29);
    EXPECT_DOUBLE_EQ(tessam.programVolume, 0.29);
    EXPECT_EQ(text("programVolumeText"), QStringLiteral("Edición: 29 %"));
    slide("voiceVolumeSlider", 0.57);
    EXPECT_EQ(text("voiceVolumeText"), QStringLiteral("Voz: 57 %"));
    set("programVolume", 0.5);  // from elsewhere, as the host controls do
    // Each entry holds the programme volume and then the voice volume, which starts at 1. Moving
    // the first slider gives 0.29,1, the second gives 0.29,0.57, and the outside change gives
    // 0.5,0.57. A slider that reported its own update back would add a fourth entry.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("updatePlayback:0.29,1"), QStringLiteral("updatePlayback:0.29,0.57"),
                                    QStringLiteral("updatePlayback:0.5,0.57")}));
    // The slider was moved by hand earlier and must still follow the controller afterwards.
    EXPECT_DOUBLE_EQ(find("programVolumeSlider")->property("value").toDouble(), 0.5);
}

struct RoleCase {
    const char* name;
    int role;
    bool timing;
};
void PrintTo(const RoleCase& c, std::ostream* out) { *out << c.name; }

class TimingByRole : public SessionSectionTest, public ::testing::WithParamInterface<RoleCase> {};

// The wheel and its block depend on the role alone, since both rows are connected in the same way.
TEST_P(TimingByRole, OnlyTheGuestTunesPlayback) {
    const auto& c = GetParam();
    connectAs(c.role);
    load();
    EXPECT_EQ(visible("playbackTiming"), c.timing);
    EXPECT_EQ(visible("timingWheel"), c.timing);
    // The section ends with the volume help, the statistics and the usage help either way.
    const double stats = find<QQuickItem>("statsText")->mapToScene(QPointF()).y();
    EXPECT_GT(stats, find<QQuickItem>("voiceVolumeSlider")->mapToScene(QPointF()).y());
    EXPECT_GT(find<QQuickItem>("usageHelp")->mapToScene(QPointF()).y(), stats);
    // For the host no wheel is expected, so there is no position to compare.
    if (c.timing) {
        EXPECT_LT(find<QQuickItem>("timingWheel")->mapToScene(QPointF()).y(), stats);
    }
}

INSTANTIATE_TEST_SUITE_P(Roles, TimingByRole,
                         ::testing::Values(RoleCase{"host", FakeTessam::host, false},
                                           RoleCase{"guest", FakeTessam::guest, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionSectionTest, SwappingRolesBringsTheTimingBlock) {
    connectAs(FakeTessam::host);
    load();
    set("role", FakeTessam::guest);
    EXPECT_TRUE(visible("timingWheel"));
    // The picker, field and wheel take their first values when the block appears, and that must
    // not count as a change to schedule.
    EXPECT_TRUE(calls().isEmpty());
}

class PlaybackTimingTest : public SessionSectionTest {
protected:
    // Runs before the test body, so the guest role is already in the fake when the test calls
    // load(). A test can still adjust other fields in between.
    void SetUp() override {
        SessionSectionTest::SetUp();
        connectAs(FakeTessam::guest);
    }
};

TEST_F(PlaybackTimingTest, TheBufferPickerOffersTheSixChoicesAndSchedulesANewOne) {
    load();
    QObject* picker = find("jitterPicker");
    EXPECT_EQ(itemTexts("jitterPicker"), (QStringList{"80 ms", "150 ms", "300 ms", "500 ms", "1000 ms", "2000 ms"}));
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("80 ms"));
    // Indexes count from zero, so 2 picks "300 ms".
    choose("jitterPicker", 2);
    EXPECT_EQ(tessam.jitter, 300);
    EXPECT_EQ(calls(), QStringList{scheduled(300, 0)});
    set("jitter", 1000);  // a change from the controller is scheduled as well
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("1000 ms"));
    // Only the number is checked: one entry for the user's choice and one for the change set from
    // outside.
    EXPECT_EQ(calls().size(), 2);
}

struct OffsetButtonCase {
    const char* name;
    const char* button;
    QString label;
    double from;
    double to;
};
void PrintTo(const OffsetButtonCase& c, std::ostream* out) { *out << c.name; }

class OffsetButtons : public PlaybackTimingTest, public ::testing::WithParamInterface<OffsetButtonCase> {};

// The buffer stays at its starting 80 ms, so each press must leave exactly one entry with the new
// offset. From 2000, "+1 ms" sends 2001 unclamped.
TEST_P(OffsetButtons, SetTheOffsetAndSchedule) {
    const auto& c = GetParam();
    tessam.offset = c.from;
    load();
    EXPECT_EQ(text(c.button), c.label);
    press(c.button);
    // Values past the limits go to the controller, which pulls them back.
    EXPECT_EQ(tessam.offset, c.to);
    EXPECT_EQ(calls(), QStringList{scheduled(80, c.to)});
}

// The minus label uses the sign U+2212, not the keyboard hyphen, so a button with a plain "-1 ms"
// fails.
INSTANTIATE_TEST_SUITE_P(
    Buttons, OffsetButtons,
    ::testing::Values(OffsetButtonCase{"plusOne", "offsetPlusButton", "+1 ms", 5, 6},
                      OffsetButtonCase{"minusOne", "offsetMinusButton", QStringLiteral("\u2212") + "1 ms", 5, 4},
                      OffsetButtonCase{"plusOneAtTheTop", "offsetPlusButton", "+1 ms", 2000, 2001},
                      OffsetButtonCase{"minusOneAtTheBottom", "offsetMinusButton", QStringLiteral("\u2212") + "1 ms",
                                       -2000, -2001},
                      OffsetButtonCase{"backToZero", "offsetZeroButton", "Volver a cero", -37, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTimingTest, ResincronizarAppliesAtOnce) {
    load();
    EXPECT_EQ(text("resyncButton"), QStringLiteral("Resincronizar"));
    press("resyncButton");
    // The list holds nothing else, so resynchronising must not schedule a change as well.
    EXPECT_EQ(calls(), QStringList{QStringLiteral("applyTiming")});
}

// Numbers follow the user's locale; these run in Spanish unless they say otherwise.
class OffsetFieldTest : public PlaybackTimingTest {
protected:
    // The default locale is switched before the test loads the window, so the field formats its
    // first value with it.
    void SetUp() override {
        PlaybackTimingTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    }
    // The default locale belongs to the whole process. Left changed, it would carry over into the
    // tests that run afterwards.
    void TearDown() override {
        QLocale::setDefault(before);
        PlaybackTimingTest::TearDown();
    }
    // Selecting everything first makes the keys replace the shown number instead of adding to it;
    // Return then submits. The caller must have loaded the window already.
    void submit(const char* keys) {
        focus("offsetField");
        QMetaObject::invokeMethod(find("offsetField"), "selectAll");
        type(keys);
        QTest::keyClick(window, Qt::Key_Return);
        settle();
    }

    // A default-constructed QLocale copies the current default. As a member it is built before
    // SetUp() runs, so it holds the locale from before the switch.
    const QLocale before;
};

TEST_F(OffsetFieldTest, ASubmittedValueIsWrittenScheduledAndShownAsTheControllerKeepsIt) {
    load();
    EXPECT_EQ(find("offsetField")->property("placeholderText").toString(), QStringLiteral("Milisegundos"));
    EXPECT_EQ(text("offsetField"), QStringLiteral("0"));
    submit("2500");
    // The fake keeps 2500 as it is, which shows that the field itself applies no limit.
    EXPECT_EQ(tessam.offset, 2500);
    EXPECT_EQ(calls(), QStringList{scheduled(80, 2500)});
    set("offset", 2000);  // the controller's clamp, written back
    EXPECT_EQ(text("offsetField"), QStringLiteral("2000"));
    set("offset", -12000);
    // Spanish starts grouping at five digits, so 2000 above has no dot while -12000 does.
    EXPECT_EQ(text("offsetField"), QStringLiteral("-12.000"));
}

TEST_F(OffsetFieldTest, TheFieldFollowsTheOffsetAfterTyping) {
    load();
    submit("12");
    EXPECT_EQ(tessam.offset, 12);
    set("offset", 42);  // the wheel or a button moved it
    EXPECT_EQ(text("offsetField"), QStringLiteral("42"));
    // Typing without submitting is replaced by the next change too.
    focus("offsetField");
    // Nothing is submitted, so the controller still holds 42 and the next change to 43 must
    // overwrite the unfinished entry.
    type("9");
    set("offset", 43);
    EXPECT_EQ(text("offsetField"), QStringLiteral("43"));
}

TEST_F(OffsetFieldTest, SomethingThatIsNotANumberChangesNothing) {
    tessam.offset = 15;
    load();
    submit("abc");
    EXPECT_EQ(tessam.offset, 15);
    EXPECT_TRUE(calls().isEmpty());
    // Whether the letters are refused while typing or only on Return is left open; in the end the
    // field must show the kept offset again.
    EXPECT_EQ(text("offsetField"), QStringLiteral("15"));
}

TEST_F(OffsetFieldTest, NumbersAreShownAndReadInTheUsersLocale) {
    // Replaces the Spanish default from SetUp() before the window loads; TearDown() still restores
    // the original one.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    tessam.offset = -1499.6;
    load();
    EXPECT_EQ(text("offsetField"), QStringLiteral("-1.500"));  // no fraction digits, German grouping
    submit("1.250");
    // The dot is read as a grouping mark, giving 1250 and not 1.25.
    EXPECT_EQ(tessam.offset, 1250);
}

class TimingWheelInPanelTest : public PlaybackTimingTest {
protected:
    // Scrolls the panel so the wheel shows, and returns its centre in the window.
    QPointF showWheel() {
        auto* scroll = find<QQuickItem>("sidePanelScroll");
        auto* flickable = scroll->property("contentItem").value<QQuickItem*>();
        auto* wheel = find<QQuickItem>("timingWheel");
        // Measured inside the scrolled content, so the result does not depend on how far the panel
        // is scrolled at the moment.
        const double top = wheel->mapToItem(flickable->property("contentItem").value<QQuickItem*>(), QPointF()).y();
        // Leaves 100 pixels of the panel visible above the wheel.
        flickable->setProperty("contentY", top - 100);
        settle();
        // Read back after settling, so later comparisons use the position the panel really took.
        contentY = flickable->property("contentY").toDouble();
        // Mapped only after scrolling, because the wheel's place in the window moves with the
        // panel.
        return wheel->mapToScene(QPointF(41, 41));
    }
    // The held buttons are those down after the event, so a press passes the left button and a
    // release passes none.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = {}) {
        // A move is not caused by a button, so Qt expects NoButton here while the held buttons
        // still tell that it is a drag.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, window->mapToGlobal(at), button, held, modifiers);
        QCoreApplication::sendEvent(window, &event);
    }
    double panelScroll() {
        auto* flickable = find<QQuickItem>("sidePanelScroll")->property("contentItem").value<QQuickItem*>();
        return flickable->property("contentY").toDouble();
    }
    // Where showWheel() left the panel; compared with panelScroll() to see that a gesture did not
    // scroll it.
    double contentY = 0;
};

TEST_F(TimingWheelInPanelTest, DraggingTheWheelSetsTheOffsetAndSchedulesEachStep) {
    tessam.offset = 100;
    load();
    const QPointF centre = showWheel();
    mouse(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    mouse(QEvent::MouseMove, centre + QPointF(10, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, centre + QPointF(30, 0), Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseMove, centre + QPointF(0, 40), Qt::LeftButton);  // down lowers, and the panel stays
    mouse(QEvent::MouseButtonRelease, centre + QPointF(0, 40), Qt::NoButton);
    // Every move counts from the press point and the offset held then, not from the move before.
    // Starting at 100, 10 to the right gives 110, 30 to the right with Shift counts tenfold and
    // gives 400, and 40 down gives 60. The press and the release add no entries.
    EXPECT_EQ(calls(), (QStringList{scheduled(80, 110), scheduled(80, 400), scheduled(80, 60)}));
    EXPECT_EQ(tessam.offset, 60);
    EXPECT_EQ(text("offsetField"), QStringLiteral("60"));
    EXPECT_EQ(panelScroll(), contentY);
}

TEST_F(TimingWheelInPanelTest, ScrollingOnTheWheelTurnsItInsteadOfThePanel) {
    load();
    const QPointF centre = showWheel();
    // An angle of -120 is one notch downwards. With Shift it lowers the offset by 10, from 0 to
    // -10.
    QWheelEvent notch(centre, window->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ShiftModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &notch);
    EXPECT_EQ(tessam.offset, -10);
    EXPECT_EQ(calls(), QStringList{scheduled(80, -10)});
    EXPECT_EQ(panelScroll(), contentY);
}

TEST_F(TimingWheelInPanelTest, TheWheelShowsTheOffsetAsTheControllerHasIt) {
    tessam.offset = 12.7;
    load();
    // The wheel keeps the fraction, while the text field shows whole numbers only.
    EXPECT_EQ(find("timingWheel")->property("value").toDouble(), 12.7);
    set("offset", -2000);
    EXPECT_EQ(find("timingWheel")->property("value").toDouble(), -2000);
    // An offset set from outside only moves the wheel and schedules nothing, unlike an outside
    // change of the buffer.
    EXPECT_TRUE(calls().isEmpty());
}

}  // namespace
}  // namespace tessam
