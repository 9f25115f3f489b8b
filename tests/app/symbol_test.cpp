/*
 * Follows the icons from their folder of SVG files to the screen: the set of files, the rendering,
 * the address the image provider reads, and finally a QML item in a window. The list of symbol
 * names drives both the folder check and the rendering check, so a new icon needs its file and its
 * entry together. Most pixel checks go through one counting helper, which lets the tests set
 * bounds on an image instead of comparing it with a stored picture.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QStringList>

#include <string>

#include "main_window_fixture.h"
#include "symbol_image_provider.h"

namespace tessam {
namespace {

// Every symbol the window's views name.
const QStringList symbolNames = {
    QStringLiteral("arrow.down.right.and.arrow.up.left"),
    QStringLiteral("arrow.triangle.2.circlepath"),
    QStringLiteral("arrow.up.arrow.down.circle.fill"),
    QStringLiteral("checkmark"),
    QStringLiteral("checkmark.circle.fill"),
    QStringLiteral("chevron.up"),
    QStringLiteral("cursorarrow"),
    QStringLiteral("display.2"),
    QStringLiteral("ellipsis"),
    QStringLiteral("exclamationmark.circle"),
    QStringLiteral("folder"),
    QStringLiteral("hand.raised.fill"),
    QStringLiteral("mic.fill"),
    QStringLiteral("mic.slash.fill"),
    QStringLiteral("record.circle"),
    QStringLiteral("record.circle.fill"),
    QStringLiteral("sidebar.right"),
    QStringLiteral("slider.horizontal.3"),
    QStringLiteral("square.on.square"),
    QStringLiteral("xmark"),
    QStringLiteral("xmark.circle.fill"),
};

// The counts are nested: offColour is counted only among solid pixels, and solid only among drawn
// ones. An offColour of 0 therefore says nothing unless solid is above 0, which is why tests check
// the two together.
struct Coverage {
    int drawn = 0;        // pixels with any ink
    int solid = 0;        // fully opaque pixels
    int offColour = 0;    // opaque pixels of another colour
    int maxAlpha = 0;
};

Coverage coverage(const QImage& image, const QColor& tint) {
    Coverage c;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            c.maxAlpha = std::max(c.maxAlpha, pixel.alpha());
            if (pixel.alpha() > 0) ++c.drawn;
            if (pixel.alpha() == 255) {
                ++c.solid;
                // Only opaque pixels are compared, since a colour read back from a faint edge
                // pixel may be off by rounding. QColor::rgb() leaves alpha out, so the tint's own
                // opacity plays no part.
                if (pixel.rgb() != tint.rgb()) ++c.offColour;
            }
        }
    }
    return c;
}

// Drops the colours and keeps the opacity of each pixel, so two renderings in different tints can
// be compared by shape alone.
QImage alphaOf(const QImage& image) { return image.convertToFormat(QImage::Format_Alpha8); }

class SymbolTest : public MainWindowFixture {
protected:
    SymbolTest() : MainWindowFixture(/*offscreen=*/true) {}
};

TEST_F(SymbolTest, TheModuleHoldsOneIconPerSymbolName) {
    QStringList files = QDir(QString::fromLatin1(SymbolImageProvider::folder)).entryList(QDir::Files, QDir::Name);
    QStringList expected;
    for (const auto& name : symbolNames) expected << name + QStringLiteral(".svg");
    // With both lists sorted, the order of symbolNames does not matter, and equality catches a
    // missing file as well as a stray one.
    expected.sort();
    EXPECT_EQ(files, expected);
}

TEST_F(SymbolTest, EverySymbolDrawsWhollyInItsTint) {
    const QColor orange(0xff, 0x95, 0x00);
    for (const auto& name : symbolNames) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = SymbolImageProvider::render(name, orange, QSize(32, 32));
        ASSERT_EQ(image.size(), QSize(32, 32));
        const Coverage c = coverage(image, orange);
        // Something recognisable: neither a speck nor a filled square.
        EXPECT_GT(c.drawn, 32 * 32 / 20);
        // Of the 1024 pixels, more than 51 and fewer than 921 must carry ink, after integer
        // division.
        EXPECT_LT(c.drawn, 32 * 32 * 9 / 10);
        EXPECT_GT(c.solid, 0);
        EXPECT_EQ(c.offColour, 0);
        // The tint changes the colour only, never the shape.
        EXPECT_EQ(alphaOf(SymbolImageProvider::render(name, Qt::white, QSize(32, 32))), alphaOf(image));
    }
}

TEST_F(SymbolTest, ATranslucentTintFadesTheWholeIconEvenly) {
    // The two arms of the mark overlap in its middle.
    const QImage image = SymbolImageProvider::render(QStringLiteral("xmark"), QColor(255, 255, 255, 128), QSize(32, 32));
    const Coverage c = coverage(image, Qt::white);
    // Painting the arms one after the other at half opacity would make their crossing about 192
    // (128 + 128 × 127 / 255). A peak of 128 shows that the icon is faded as a whole; the margin
    // of 1 allows for rounding.
    EXPECT_NEAR(c.maxAlpha, 128, 1);
}

TEST_F(SymbolTest, NamesThatAreNoSymbolGiveAnEmptyImageOfTheAskedSize) {
    // Besides an unknown name, these cover a module file that is no icon, paths leading out of the
    // folder, one that begins with a real symbol name, and the empty name. None may draw anything.
    for (const char* name : {"no.such.symbol", "qmldir", "../qml/Main", "Main", "chevron.up/../../Main", ""}) {
        SCOPED_TRACE(name);
        const QImage image = SymbolImageProvider::render(QString::fromLatin1(name), Qt::red, QSize(20, 16));
        EXPECT_EQ(image.size(), QSize(20, 16));
        EXPECT_EQ(coverage(image, Qt::red).drawn, 0);
    }
}

TEST_F(SymbolTest, TheProviderReadsNameAndColourFromTheAddress) {
    SymbolImageProvider provider;
    QSize size;
    // The address is the symbol's name, a slash and the colour's hex digits without "#". The size
    // actually used comes back through the pointer.
    const QImage image = provider.requestImage(QStringLiteral("checkmark/34c759"), &size, QSize(18, 18));
    EXPECT_EQ(size, QSize(18, 18));
    EXPECT_EQ(coverage(image, QColor(0x34, 0xc7, 0x59)).offColour, 0);
    EXPECT_GT(coverage(image, QColor(0x34, 0xc7, 0x59)).solid, 0);

    // QML writes a translucent colour as #aarrggbb; with no size asked, the SVG's own.
    const QImage faded = provider.requestImage(QStringLiteral("checkmark/8034c759"), &size, QSize());
    EXPECT_EQ(size, QSize(24, 24));
    EXPECT_NEAR(coverage(faded, QColor(0x34, 0xc7, 0x59)).maxAlpha, 0x80, 1);
}

TEST_F(SymbolTest, TheSymbolItemShowsTheIconInItsTint) {
    loadData(R"(
        import QtQuick
        import Nimbrel
        Window {
            width: 120; height: 60; visible: true; color: "white"
            Row {
                Symbol { objectName: "big"; name: "checkmark.circle.fill"; tint: "#34c759"; width: 48; height: 48 }
                Symbol { objectName: "small"; name: "chevron.up"; tint: "#ff3b30" }
            }
        })");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(find<QQuickItem>("small")->width(), 14);
    // The icon may reach the window some frames after loading, so the test polls a spot inside the
    // disc until it has the tint, and only then takes the picture it measures.
    ASSERT_TRUE(waitFor([&] {
        const QImage shot = window->grabWindow();
        return shot.pixelColor(24, 10) == QColor(0x34, 0xc7, 0x59);
    }));
    const QImage shot = window->grabWindow();
    int green = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) green += shot.pixelColor(x, y) == QColor(0x34, 0xc7, 0x59);
    }
    EXPECT_GT(green, 48 * 48 / 3);
    // The check is cut out of the filled circle: the window shows through on its long stroke.
    EXPECT_EQ(shot.pixelColor(27, 24), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(24, 40), QColor(0x34, 0xc7, 0x59));
    // The small one at its implicit 14 × 14: every mark on white is a shade of its red.
    int ink = 0, foreign = 0;
    for (int y = 0; y < 14; ++y) {
        // The row puts the small icon right after the 48-pixel one, so it covers x from 48 to 61.
        for (int x = 48; x < 62; ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            if (pixel == QColor(Qt::white)) continue;
            // Blending #ff3b30 with white keeps red at 255 and never lifts blue above green, since
            // the tint has 59 green and 48 blue. A pixel breaking either rule has another colour.
            // Green below 128 means roughly two thirds tint or more, which counts as real ink.
            if (pixel.red() != 255 || pixel.blue() > pixel.green()) ++foreign;
            if (pixel.green() < 128) ++ink;
        }
    }
    EXPECT_GT(ink, 5);
    EXPECT_EQ(foreign, 0);
}

}  // namespace
}  // namespace tessam
