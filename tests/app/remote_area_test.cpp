// The remote area of the window: the canvas fed by the controller, and the
// placeholder until the first picture.
#include <gtest/gtest.h>

#include <vector>

#include <QImage>
#include <QTest>

#include "main_window_fixture.h"
#include "remote_canvas.h"

namespace tessam {
namespace {

// Runs the whole main window offscreen, so the canvas, the placeholder and the side panel are
// tested in their real layout.
class RemoteAreaTest : public MainWindowFixture {
protected:
    RemoteAreaTest() : MainWindowFixture(/*offscreen=*/true) {}

    RemoteCanvas* canvas() { return find<RemoteCanvas>("remoteCanvas"); }
    // A point of the area, in window coordinates.
    QPoint inArea(QPointF at) {
        // Mouse events take whole pixels, so the point is rounded and can be up to half a pixel
        // off.
        return find<QQuickItem>("remoteArea")->mapToScene(at).toPoint();
    }
    QPoint areaCentre() {
        auto* area = find<QQuickItem>("remoteArea");
        return inArea(QPointF(area->width() / 2, area->height() / 2));
    }
    static QImage picture() {
        QImage image(1280, 720, QImage::Format_RGB32);
        // A new QImage has undefined contents, so it is filled before use.
        image.fill(Qt::darkGreen);
        return image;
    }
};

TEST_F(RemoteAreaTest, ThePlaceholderSaysWhatComesUntilTheFirstPicture) {
    load();
    ASSERT_TRUE(visible("remotePlaceholder"));
    EXPECT_EQ(text("placeholderTitle"), QStringLiteral("Tu espacio de trabajo remoto"));
    EXPECT_EQ(text("placeholderHint"), QStringLiteral("Introduce el ID o enlace de la otra persona y pulsa Llamar."));
    EXPECT_DOUBLE_EQ(find("remotePlaceholder")->property("opacity").toDouble(), 0.8);

    // Being connected changes just the wording; the placeholder stays until there is a picture.
    tessam.set("connected", true);
    EXPECT_EQ(text("placeholderTitle"), QStringLiteral("Esperando pantalla…"));
    EXPECT_EQ(text("placeholderHint"), QStringLiteral("La pantalla aparecerá cuando el emisor autorice la captura."));

    tessam.set("image", picture());
    EXPECT_FALSE(visible("remotePlaceholder"));
    EXPECT_TRUE(canvas()->hasImage());
    EXPECT_EQ(canvas()->image().size(), QSize(1280, 720));

    // The session ends: the controller clears the picture.
    tessam.set("connected", false);
    // An empty image counts as no picture and brings the placeholder back, with the title that
    // fits the lost connection.
    tessam.set("image", QImage());
    EXPECT_TRUE(visible("remotePlaceholder"));
    EXPECT_EQ(text("placeholderTitle"), QStringLiteral("Tu espacio de trabajo remoto"));
}

TEST_F(RemoteAreaTest, AClickOnThePlaceholderReachesTheCanvas) {
    // The canvas takes the focus on a click only while it holds an epoch, so one is set although
    // no picture is there yet.
    tessam.controlEpoch = QStringLiteral("E-1");
    load();
    // An item has active focus only in an active window; without this wait the focus check could
    // fail for the wrong reason.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* title = find<QQuickItem>("placeholderTitle");
    const QPoint onTitle = title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, {}, onTitle);
    EXPECT_TRUE(canvas()->hasActiveFocus());
}

TEST_F(RemoteAreaTest, TheAreaTakesTheWidthTheSidePanelLeaves) {
    // Starts with the panel closed, which gives the full width to compare against.
    tessam.setSettings(false);
    load();
    auto* area = find<QQuickItem>("remoteArea");
    EXPECT_EQ(area->width(), window->width());
    tessam.setSettings(true);
    ASSERT_TRUE(waitFor([&] { return area->width() < window->width(); }));
    // Checked as soon as the area begins to narrow, so the two widths must add up to the window's
    // even if the panel is still opening.
    EXPECT_EQ(area->width(), window->width() - find<QQuickItem>("sidePanel")->width());
}

TEST_F(RemoteAreaTest, TheCanvasSendsThroughTheControllerWithTheEpochHeld) {
    tessam.image = picture();
    load();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The same click is made before and after control is given, so the epoch is the one thing that
    // explains the difference.
    QTest::mouseClick(window, Qt::LeftButton, {}, areaCentre());
    EXPECT_TRUE(tessam.inputs.empty());  // no control: the canvas makes nothing

    tessam.set("controlEpoch", QStringLiteral("A3F1C2D4-0000-4000-8000-123456789ABC"));
    EXPECT_EQ(canvas()->epoch(), QStringLiteral("A3F1C2D4-0000-4000-8000-123456789ABC"));
    QTest::mouseClick(window, Qt::LeftButton, {}, areaCentre());
    // The pointer's way to the centre may send a move first, as hovering does.
    std::vector<RemoteInput> presses;
    // Moves are left out, so that exactly the press and its release remain to be counted.
    for (const auto& input : tessam.inputs)
        if (input.action != RemoteInput::Action::move) presses.push_back(input);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].action, RemoteInput::Action::down);
    EXPECT_EQ(presses[0].epoch, "A3F1C2D4-0000-4000-8000-123456789ABC");
    // The tolerance covers the rounding in inArea: half a pixel in a picture 500 pixels wide is
    // 0.001, well below 0.01.
    EXPECT_NEAR(presses[0].x, 0.5, 0.01);
    EXPECT_NEAR(presses[0].y, 0.5, 0.01);
    EXPECT_EQ(presses[1].action, RemoteInput::Action::up);
}

TEST_F(RemoteAreaTest, TheKeyboardStatusReplacesTheControllersNotice) {
    tessam.image = picture();
    tessam.controlEpoch = QStringLiteral("E-1");
    load();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Before any click this text is the controller's own; the click gives the canvas the focus,
    // and its report then takes the notice's place.
    EXPECT_EQ(tessam.keyboardNotice, QStringLiteral("Haz clic en la imagen para usar el teclado remoto."));
    QTest::mouseClick(window, Qt::LeftButton, {}, areaCentre());
    // An offscreen window cannot hold the keyboard.
    EXPECT_TRUE(waitFor([&] { return tessam.keyboardNotice == RemoteCanvas::shortcutsRefusedText; }));
}

TEST_F(RemoteAreaTest, TheHostsPointerComesFromTheController) {
    tessam.image = picture();
    load();
    EXPECT_FALSE(canvas()->drawsRemoteCursor());
    // The position is given as fractions of the picture, not as pixels. An invalid QVariant, as
    // set below, means there is no pointer to draw.
    tessam.set("remoteCursor", QVariantMap{{"x", 0.25}, {"y", 0.75}, {"visible", true}, {"serial", 4},
                                           {"localOwner", false}});
    EXPECT_TRUE(canvas()->drawsRemoteCursor());
    tessam.set("remoteCursor", QVariant());
    EXPECT_FALSE(canvas()->drawsRemoteCursor());
}

}  // namespace
}  // namespace tessam
