// The quality picker and the quality menu.
#include <gtest/gtest.h>

#include <QQmlListReference>
#include <QQuickItem>
#include <QTest>

#include <ostream>
#include <string>

#include "view_fixture.h"

namespace tessam {
namespace {

// Both views share one window, so a test can check that they agree. The last Item takes the
// leftover height and keeps the two at the top.
const QByteArray qualityViews = "ColumnLayout { anchors.fill: parent\n"
                                "  QualityMenu { objectName: 'qualityMenu' }\n"
                                "  QualityControl { Layout.fillWidth: true; Layout.margins: 18 }\n"
                                "  Item { Layout.fillHeight: true }\n"
                                "}";

// Compared in full by the lock cases and by the guest test, so a change of wording in the view has
// to be made here too.
const QString turboNote = QStringLiteral(
    "Turbo también reduce el detalle y el color de la grabación de referencia. El MOV sigue a 25 fps; puede repetir "
    "cuadros si la red no permite más.");

class QualityTest : public ViewFixture {
protected:
    void load() { loadView(qualityViews, 330, 420); }
    // Finds an item by its object name, "qualityItem3" for index 3, and not by its position, so
    // other entries in the menu do not shift the result. A miss is recorded as a test failure and
    // gives null.
    QObject* menuItem(int index) {
        auto* menu = menuOf("qualityMenu", "qualityMenu", "qualityMenuPopup");
        // ASSERT_NE works only in functions that return void, hence the expectation followed by a
        // separate null check.
        EXPECT_NE(menu, nullptr);
        if (!menu) return nullptr;
        // The menu's items are in its content model.
        const QQmlListReference items(menu, "contentData");
        for (qsizetype i = 0; i < items.count(); ++i) {
            if (items.at(i)->objectName() == QStringLiteral("qualityItem%1").arg(index)) return items.at(i);
        }
        ADD_FAILURE() << "no menu item " << index;
        return nullptr;
    }
    // Reads the opacity of the mark and not a checked property. An item without a mark counts as
    // unchecked, so an EXPECT_FALSE alone does not prove that the mark exists.
    bool itemChecked(int index) {
        auto* mark = menuItem(index)->findChild<QQuickItem*>(QStringLiteral("checkmark"));
        return mark && mark->opacity() > 0;
    }
};

// One row of the lock table: first the state given to the fake controller, then what the views
// must show for it. Rows fill the fields by position, so a bool added among the expected values
// shifts the later ones without a compile error.
struct LockCase {
    const char* name;
    bool connected;
    int role;
    bool peerCanSetQuality;
    bool peerCanTurbo;
    bool qualityBusy;
    QString quality;
    // What shows.
    bool pickerEnabled;
    bool turboEnabled;
    bool menuEnabled;
    bool contrastRow;
    bool busyNote;
};
// gtest finds this overload by argument type and prints the case name in failure messages instead
// of the raw bytes.
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

// QualityTest already has testing::Test as a base, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test.
class QualityLockTest : public QualityTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(QualityLockTest, WhatMayBeChosen) {
    const auto& c = GetParam();
    // The state is assigned before load(), so the views have it from their first evaluation.
    // Changes after loading go through tessam.set() in the other tests.
    tessam.connected = c.connected;
    tessam.role = c.role;
    tessam.peerCanSetQuality = c.peerCanSetQuality;
    tessam.peerCanTurbo = c.peerCanTurbo;
    tessam.peerCanVideoOptions = c.peerCanTurbo;  // both follow "video-efficient-v1"
    tessam.qualityBusy = c.qualityBusy;
    tessam.captureQuality = c.quality;
    load();
    EXPECT_EQ(enabled("qualityPicker"), c.pickerEnabled);
    // The segment needs both the picker and turbo. In guestWaitingForTheHost turbo is allowed but
    // the picker is locked, so the segment is expected to be disabled.
    EXPECT_EQ(enabled("qualitySegment3"), c.pickerEnabled && c.turboEnabled);
    EXPECT_EQ(enabled("qualityMenu"), c.menuEnabled);
    // The item's own property follows turbo alone: in guestWaitingForTheHost it stays true
    // although the menu that holds it is disabled.
    EXPECT_EQ(menuItem(3)->property("enabled").toBool(), c.turboEnabled);
    // Holds in every row, even for guestOfAnOldPeer, where the menu as a whole is locked.
    EXPECT_TRUE(menuItem(0)->property("enabled").toBool());
    EXPECT_EQ(visible("contrastRow"), c.contrastRow);
    // The note depends on the preset alone, unlike the contrast row:
    // guestOfAQualityPeerWithoutTurbo shows the note but no row.
    EXPECT_EQ(visible("turboNote"), c.quality == QStringLiteral("Turbo"));
    if (visible("turboNote")) {
        EXPECT_EQ(text("turboNote"), turboNote);
    }
    EXPECT_EQ(visible("qualityBusyNote"), c.busyNote);
    if (c.busyNote) {
        EXPECT_EQ(text("qualityBusyNote"), QStringLiteral("Aplicando en el otro equipo…"));
    }
}

const int host = FakeTessam::host;
const int guest = FakeTessam::guest;

// A host may choose whatever its peer supports, while a connected guest needs peerCanSetQuality
// and, for turbo, peerCanTurbo. A change in progress locks picker and menu for both roles. The
// case name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    States, QualityLockTest,
    ::testing::Values(
        LockCase{"noSession", false, host, false, false, false, "Turbo", true, true, true, true, false},
        LockCase{"noSessionSharp", false, host, false, false, false, "Precisión", true, true, true, false, false},
        LockCase{"guestOfAQualityPeerWithoutTurbo", true, guest, true, false, false, "Turbo", true, false, true, false,
                 false},
        LockCase{"guestOfAFullPeer", true, guest, true, true, false, "Turbo", true, true, true, true, false},
        LockCase{"guestOfAnOldPeer", true, guest, false, false, false, "Fluida", false, false, false, false, false},
        LockCase{"guestWaitingForTheHost", true, guest, true, true, true, "Fluida", false, true, false, false, true},
        LockCase{"hostOfAnOldPeer", true, host, false, false, false, "Turbo", true, true, true, true, false},
        LockCase{"hostApplying", true, host, false, false, true, "Turbo", false, true, false, true, true},
        // The menu does not ask whether a session runs.
        LockCase{"unconnectedGuestRole", false, guest, false, false, false, "Fluida", true, true, false, false,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QualityTest, TheDescriptionAndTheMenuFollowThePresetInForce) {
    load();
    // The array order is the index used in the object names throughout: 0 is Fluida, 1
    // Equilibrada, 2 Precisión and 3 Turbo.
    const char* labels[] = {"Fluida", "Equilibrada", "Precisión", "Turbo"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text(("qualitySegment" + std::to_string(i)).c_str()), QString::fromUtf8(labels[i]));
        EXPECT_EQ(menuItem(i)->property("text").toString(), QString::fromUtf8(labels[i]));
    }
    // No preset was set before loading, so this relies on the fake controller starting with
    // Precisión.
    EXPECT_EQ(text("qualityDetail"), QStringLiteral("Textos y detalles · hasta 25 fps · 1920 px"));
    EXPECT_EQ(text("qualityMenu"), QStringLiteral("Imagen: Precisión"));
    EXPECT_EQ(help("qualityMenu"), QStringLiteral("Textos y detalles · hasta 25 fps · 1920 px"));
    EXPECT_TRUE(findAnywhere("qualitySegment2")->property("highlighted").toBool());
    EXPECT_TRUE(itemChecked(2));
    EXPECT_FALSE(itemChecked(0));

    tessam.set("captureQuality", QStringLiteral("Fluida"));
    EXPECT_EQ(text("qualityDetail"), QStringLiteral("Movimiento ágil · hasta 25 fps · 1280 px"));
    EXPECT_EQ(text("qualityMenu"), QStringLiteral("Imagen: Fluida"));
    // The old mark must go as well as the new one appear, since the menu shows a single preset in
    // force.
    EXPECT_TRUE(itemChecked(0));
    EXPECT_FALSE(itemChecked(2));
    EXPECT_FALSE(findAnywhere("qualitySegment2")->property("highlighted").toBool());
}

TEST_F(QualityTest, AChoiceAsksTheControllerAndShowsOnlyOnceItHolds) {
    load();
    click("qualitySegment0");
    EXPECT_EQ(tessam.calls, QStringList{QStringLiteral("selectQuality:Fluida")});
    // The fake only records the request and captureQuality stays as it was, so the highlight must
    // not move with the click.
    EXPECT_TRUE(findAnywhere("qualitySegment2")->property("highlighted").toBool());
    EXPECT_FALSE(findAnywhere("qualitySegment0")->property("highlighted").toBool());

    tessam.calls.clear();
    // Emits the item's signal directly, which takes the same path as a choice without opening the
    // popup.
    QMetaObject::invokeMethod(menuItem(3), "triggered");
    EXPECT_EQ(tessam.calls, QStringList{QStringLiteral("selectQuality:Turbo")});
    EXPECT_TRUE(itemChecked(2));
}

// What a guest sees while its host applies a choice: the controller marks
// the change busy, then takes the host's answer.
TEST_F(QualityTest, AGuestsChoiceShowsOnlyOnceItsHostAnswers) {
    tessam.connected = true;
    tessam.role = guest;
    tessam.peerCanSetQuality = true;
    tessam.peerCanTurbo = true;
    tessam.peerCanVideoOptions = true;
    load();
    EXPECT_FALSE(visible("qualityBusyNote"));
    click("qualitySegment0");
    EXPECT_EQ(tessam.calls, QStringList{QStringLiteral("selectQuality:Fluida")});

    // From here the test plays the controller, whose request has been recorded but not answered.
    tessam.set("qualityBusy", true);
    EXPECT_EQ(text("qualityBusyNote"), QStringLiteral("Aplicando en el otro equipo…"));
    EXPECT_TRUE(visible("qualityBusyNote"));
    EXPECT_FALSE(enabled("qualityPicker"));
    EXPECT_FALSE(enabled("qualityMenu"));
    // While waiting, both views still name the old preset, not the one asked for.
    EXPECT_TRUE(findAnywhere("qualitySegment2")->property("highlighted").toBool());
    EXPECT_EQ(text("qualityMenu"), QStringLiteral("Imagen: Precisión"));

    // The new preset arrives before the busy mark clears, so the controls never unlock with the
    // old choice showing.
    tessam.set("captureQuality", QStringLiteral("Fluida"));
    tessam.set("qualityBusy", false);
    EXPECT_FALSE(visible("qualityBusyNote"));
    EXPECT_TRUE(enabled("qualityPicker"));
    EXPECT_TRUE(enabled("qualityMenu"));
    EXPECT_TRUE(findAnywhere("qualitySegment0")->property("highlighted").toBool());
    EXPECT_EQ(text("qualityMenu"), QStringLiteral("Imagen: Fluida"));
    EXPECT_TRUE(itemChecked(0));
    EXPECT_EQ(text("qualityDetail"), QStringLiteral("Movimiento ágil · hasta 25 fps · 1280 px"));

    // The host's own choice of turbo brings the contrast row and its note.
    tessam.set("captureQuality", QStringLiteral("Turbo"));
    // The slider must take 1.3 unchanged, without rounding it to a step of its own.
    tessam.set("turboContrast", 1.3);
    EXPECT_TRUE(visible("contrastRow"));
    EXPECT_DOUBLE_EQ(findAnywhere("contrastSlider")->property("value").toDouble(), 1.3);
    EXPECT_EQ(text("turboNote"), turboNote);
    EXPECT_EQ(help("qualityMenu"), QStringLiteral("Texto definido · blanco y negro · contraste ajustable · mínimo "
                                                  "consumo. No usar para valorar color."));
}

TEST_F(QualityTest, DraggingTheContrastAsksOnceWhenTheDragEnds) {
    tessam.captureQuality = QStringLiteral("Turbo");
    load();
    // Activation is asynchronous, so the test waits for it and stops here if the window never
    // becomes active.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* slider = find<QQuickItem>("contrastSlider");
    ASSERT_TRUE(slider->isVisible());
    const double y = slider->height() / 2;
    // mapToScene gives window coordinates, which is what the QTest mouse functions expect for a
    // window.
    const QPoint start = slider->mapToScene(QPointF(slider->width() * 0.28, y)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    double last = tessam.turboContrast;
    int changes = 0;
    // Five moves of 20 pixels each end 100 pixels to the right of the press.
    for (int step = 1; step <= 5; ++step) {
        QTest::mouseMove(window, start + QPoint(step * 20, 0));
        if (tessam.turboContrast != last) ++changes;
        last = tessam.turboContrast;
    }
    // Up to two of the five moves may leave the value as it was.
    EXPECT_GE(changes, 3);  // the contrast follows the drag
    // The value has already changed locally, but no request may go out while the button is still
    // down.
    EXPECT_TRUE(tessam.calls.isEmpty());
    // Released where the last move ended, 5 * 20 = 100, so the release adds no movement of its
    // own.
    QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(100, 0));
    EXPECT_EQ(tessam.calls, QStringList{QStringLiteral("selectQuality:Turbo")});
    EXPECT_GT(tessam.turboContrast, 1.0);

    tessam.calls.clear();
    // The reset has no drag to wait for, so it asks at once, naming Turbo again although the
    // preset stays the same.
    click("contrastNormal");
    EXPECT_EQ(tessam.turboContrast, 1.0);
    EXPECT_EQ(tessam.calls, QStringList{QStringLiteral("selectQuality:Turbo")});
}

}  // namespace
}  // namespace tessam
