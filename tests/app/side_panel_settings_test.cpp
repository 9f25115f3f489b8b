// The middle of the side panel: what the preparation panel is handed, the
// connection settings and the options of this computer, with its private link
// kept hidden until asked for.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QVariantMap>

#include <ostream>
#include <string>

#include "side_panel_fixture.h"

namespace tessam {
namespace {

// Base of all the suites below, adding only a builder for display entries to the fixture. A test
// writes the fake controller's members before load() when the panel should start in that state,
// and goes through set() or the fake's setters for a change the loaded panel has to notice.
class SettingsTest : public SidePanelFixture {
protected:
    // The id stays an unsigned 32-bit value inside the map, so ids above 2147483647 keep their
    // positive number when shown.
    static QVariantMap display(quint32 id, int width, int height) {
        return {{QStringLiteral("id"), id}, {QStringLiteral("width"), width}, {QStringLiteral("height"), height}};
    }
};

// The first four values after the name are written into the fake, the last two are expected from
// the panel. The name ends up in the test's name, so it has to be unique and may hold only
// letters, digits and underscores.
struct PreparationCase {
    const char* name;
    bool requestPending;
    bool connected;
    int role;
    bool accepting;
    bool needsScreen;
    bool active;
};
// GoogleTest finds this through the argument's namespace and prints the row's name on a failure;
// without it the message would show the raw bytes of the struct.
void PrintTo(const PreparationCase& c, std::ostream* out) { *out << c.name; }

class PreparationFlags : public SettingsTest, public ::testing::WithParamInterface<PreparationCase> {};

// The state is complete before load(), so the checks read what the bindings give at creation, not
// how they follow later changes.
TEST_P(PreparationFlags, WhatThePreparationPanelIsHanded) {
    const auto& c = GetParam();
    tessam.requestPending = c.requestPending;
    tessam.connected = c.connected;
    tessam.role = c.role;
    tessam.accepting = c.accepting;
    load();
    QObject* place = find("permissionsPanel");
    ASSERT_TRUE(place);
    EXPECT_EQ(place->property("needsScreen").toBool(), c.needsScreen);
    EXPECT_EQ(place->property("active").toBool(), c.active);
}

constexpr int host = FakeTessam::host;
constexpr int guest = FakeTessam::guest;

// In these rows needsScreen is true for a host with a request pending or a connection, and active
// is true once accepting or connected. A waiting call alone therefore gives true and false, and a
// connected guest gives false and true.
INSTANTIATE_TEST_SUITE_P(
    States, PreparationFlags,
    ::testing::Values(PreparationCase{"idle", false, false, host, false, false, false},
                      PreparationCase{"hostWithACallWaiting", true, false, host, false, true, false},
                      PreparationCase{"hostAccepting", true, false, host, true, true, true},
                      PreparationCase{"connectedHost", false, true, host, false, true, true},
                      PreparationCase{"connectedGuest", false, true, guest, false, false, true},
                      PreparationCase{"guestCalling", false, false, guest, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A collapsed group has no contents at all: find() comes back empty, so other tests must open a
// group before they look up anything in it. Opening one group leaves the other unbuilt, and
// closing it removes its items again.
TEST_F(SettingsTest, BothGroupsStartCollapsed) {
    load();
    EXPECT_EQ(text("connectionGroupHeader"), QStringLiteral("Ajustes avanzados de conexión"));
    EXPECT_EQ(text("deviceGroupHeader"), QStringLiteral("Opciones de este equipo"));
    EXPECT_FALSE(groupOpen("connectionGroup"));
    EXPECT_FALSE(groupOpen("deviceGroup"));
    EXPECT_FALSE(find("importSettingsButton"));
    EXPECT_FALSE(find("displayPicker"));
    toggleGroup("connectionGroup");
    EXPECT_TRUE(visible("importSettingsButton"));
    EXPECT_FALSE(find("displayPicker"));
    toggleGroup("connectionGroup");
    EXPECT_FALSE(find("importSettingsButton"));
}

// Both groups are opened first, so finding them collapsed at the end can only come from hiding the
// panel. The check that the panel is visible again rules out reading the groups while it is still
// hidden.
TEST_F(SettingsTest, HidingThePanelCollapsesTheGroups) {
    load();
    toggleGroup("connectionGroup");
    toggleGroup("deviceGroup");
    tessam.setSettings(false);
    settle();
    tessam.setSettings(true);
    settle();
    ASSERT_TRUE(visible("sidePanel"));
    EXPECT_FALSE(groupOpen("connectionGroup"));
    EXPECT_FALSE(groupOpen("deviceGroup"));
}

// Two flags go in and two expectations come out, because the controls follow two rules: the four
// buttons need both flags off, while the switch and the picker need only active off.
struct EnablingCase {
    const char* name;
    bool active;
    bool busy;
    bool buttons;  // import, apply, find displays, revoke pairings
    bool toggleAndPicker;
};
void PrintTo(const EnablingCase& c, std::ostream* out) { *out << c.name; }

class SettingsEnabling : public SettingsTest, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(SettingsEnabling, ButtonsWaitForSearchesTheSwitchAndPickerOnlyForSessions) {
    const auto& c = GetParam();
    tessam.active = c.active;
    tessam.busy = c.busy;
    load();
    toggleGroup("connectionGroup");
    toggleGroup("deviceGroup");
    // Visibility is checked along with the enabled state, so a button that is off is still shown
    // to the user. The streamed name tells which of the four failed.
    for (const char* button : {"importSettingsButton", "applyConnectionButton", "findDisplaysButton",
                               "forgetPairingsButton"}) {
        EXPECT_TRUE(visible(button)) << button;
        EXPECT_EQ(enabled(button), c.buttons) << button;
    }
    EXPECT_EQ(enabled("internetSwitch"), c.toggleAndPicker);
    EXPECT_EQ(enabled("displayPicker"), c.toggleAndPicker);
}

// The row placingACall separates the two rules: busy alone turns the buttons off and leaves the
// switch and picker usable. The last row shows that busy does not loosen what a session locks.
INSTANTIATE_TEST_SUITE_P(States, SettingsEnabling,
                         ::testing::Values(EnablingCase{"idle", false, false, true, true},
                                           EnablingCase{"placingACall", false, true, false, true},
                                           EnablingCase{"inASession", true, false, false, false},
                                           EnablingCase{"both", true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, TheButtonsCallTheController) {
    load();
    toggleGroup("connectionGroup");
    toggleGroup("deviceGroup");
    EXPECT_EQ(text("importSettingsButton"), QStringLiteral("Importar configuración privada…"));
    EXPECT_EQ(text("applyConnectionButton"), QStringLiteral("Aplicar conexión"));
    EXPECT_EQ(text("findDisplaysButton"), QStringLiteral("Buscar pantallas"));
    EXPECT_EQ(text("forgetPairingsButton"), QStringLiteral("Revocar emparejamientos guardados"));
    press("importSettingsButton");
    press("applyConnectionButton");
    press("findDisplaysButton");
    press("forgetPairingsButton");
    // Comparing the whole list in order proves that each press made its one call, and that loading
    // the panel and opening the groups made none.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("importInternetSettings"), QStringLiteral("configureInternet"),
                                    QStringLiteral("listDisplays"), QStringLiteral("forgetPairings")}));
}

TEST_F(SettingsTest, TheInternetSwitchOnlyChangesTheFlag) {
    load();
    toggleGroup("connectionGroup");
    QObject* toggle = find("internetSwitch");
    EXPECT_EQ(toggle->property("text").toString(), QStringLiteral("Recibir llamadas por Internet"));
    EXPECT_FALSE(toggle->property("checked").toBool());
    // Calling toggle() from code flips the checked state, but Qt Quick emits toggled only for a
    // user's action. The signal is therefore raised by hand on the next line, so that its handler
    // runs.
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    EXPECT_TRUE(tessam.internetMode);
    EXPECT_TRUE(calls().isEmpty());  // nothing restarts until "Aplicar conexión"
    set("internetMode", false);
    // After being toggled itself, the switch must still follow the flag; one that had only copied
    // it at load would stay on here.
    EXPECT_FALSE(toggle->property("checked").toBool());
}

TEST_F(SettingsTest, TheDisplayPickerOffersAutomaticThenEachDisplay) {
    // The second id does not fit a signed 32-bit number and would turn into -294967296 if it
    // passed through one, in the label or on its way back into selected.
    tessam.displays = {display(7, 1920, 1080), display(4000000000u, 2560, 1440)};
    tessam.selected = 7;
    load();
    toggleGroup("deviceGroup");
    EXPECT_EQ(itemTexts("displayPicker"), (QStringList{QStringLiteral("Pantalla principal automática"),
                                          QStringLiteral("7 · 1920×1080"), QStringLiteral("4000000000 · 2560×1440")}));
    EXPECT_EQ(find("displayPicker")->property("currentText").toString(), QStringLiteral("7 · 1920×1080"));

    // Row 0 stands for the automatic choice and is stored as selection 0, so display n of the list
    // sits in row n counted from 1: row 2 gives 4000000000.
    choose("displayPicker", 2);
    EXPECT_EQ(tessam.selected, 4000000000u);
    choose("displayPicker", 0);
    EXPECT_EQ(tessam.selected, 0u);
    EXPECT_EQ(find("displayPicker")->property("currentText").toString(),
              QStringLiteral("Pantalla principal automática"));
}

TEST_F(SettingsTest, BeforeAnySearchOnlyTheAutomaticChoiceAndASearchMovesTheSelection) {
    load();
    toggleGroup("deviceGroup");
    EXPECT_EQ(itemTexts("displayPicker"), QStringList{QStringLiteral("Pantalla principal automática")});
    // The controller found displays and kept the first one as the selection.
    tessam.displays = {display(3, 1280, 800)};
    set("selected", 3);
    // One display found plus the automatic row makes two. The list was filled before the selection
    // changed, so id 3 already had a row to match.
    EXPECT_EQ(itemTexts("displayPicker").size(), 2);
    EXPECT_EQ(find("displayPicker")->property("currentText").toString(), QStringLiteral("3 · 1280×800"));
}

class PrivateLinkTest : public SettingsTest {
protected:
    // The masked form keeps everything up to and including the "#" and puts a fixed row of bullets
    // after it. The row is the same for a shorter secret, so it does not give away the length.
    const QString link = QStringLiteral("ulk1://10.0.0.5:52000#c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0IQ");
    const QString hidden = QStringLiteral("ulk1://10.0.0.5:52000#••••••••••••");
};

TEST_F(PrivateLinkTest, WithoutALinkTheGroupStartsWithTheQualityPicker) {
    load();
    toggleGroup("deviceGroup");
    EXPECT_FALSE(visible("privateLink"));
    EXPECT_TRUE(find("settingsQualityControl"));
}

TEST_F(PrivateLinkTest, TheSecretIsHiddenUntilTheUserRevealsIt) {
    tessam.shareText = link;
    load();
    toggleGroup("deviceGroup");
    ASSERT_TRUE(visible("privateLink"));
    EXPECT_EQ(text("privateLinkText"), hidden);
    // While masked, the text cannot be selected with the mouse; revealing it turns selection on,
    // so the real link can be copied.
    EXPECT_FALSE(find("privateLinkText")->property("selectByMouse").toBool());
    EXPECT_EQ(find("privateLinkText")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(text("revealLinkButton"), QStringLiteral("Mostrar enlace"));

    press("revealLinkButton");
    EXPECT_EQ(text("privateLinkText"), link);
    EXPECT_TRUE(find("privateLinkText")->property("selectByMouse").toBool());
    EXPECT_EQ(text("revealLinkButton"), QStringLiteral("Ocultar enlace"));

    press("revealLinkButton");
    EXPECT_EQ(text("privateLinkText"), hidden);
}

TEST_F(PrivateLinkTest, ItHidesAgainWhenTheGroupClosesOrTheLinkChanges) {
    tessam.shareText = link;
    load();
    toggleGroup("deviceGroup");
    press("revealLinkButton");
    // Closing and reopening has to forget the revealed state, so the user must ask for the link
    // again each time.
    toggleGroup("deviceGroup");
    toggleGroup("deviceGroup");
    EXPECT_EQ(text("privateLinkText"), hidden);

    // The link is revealed once more before it changes; otherwise the text would already be masked
    // and the next check would prove nothing. The new port in the result shows that the mask is
    // made from the new link.
    press("revealLinkButton");
    set("shareText", QStringLiteral("ulk1://10.0.0.5:52001#bmV3LXNlY3JldA"));
    EXPECT_EQ(text("privateLinkText"), QStringLiteral("ulk1://10.0.0.5:52001#••••••••••••"));
    // A link without a "#" keeps only its scheme.
    set("shareText", QStringLiteral("ulk2://aW50ZXJuZXQtcm9vbQ"));
    EXPECT_EQ(text("privateLinkText"), QStringLiteral("ulk2://••••••••••••"));
    set("shareText", QString());
    EXPECT_FALSE(visible("privateLink"));
}

}  // namespace
}  // namespace tessam
