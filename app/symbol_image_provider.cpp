#include "symbol_image_provider.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace tessam {
namespace {

// The size of an icon when QML asks for none: the SVG's own 24 px.
constexpr int naturalSize = 24;

// Names are symbol names only ("chevron.up"), never paths into other resources.
bool validName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]+(\\.[a-z0-9]+)*$"));
    return pattern.match(name).hasMatch();
}

QColor parseColour(const QString& hex) {
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
    if (!pattern.match(hex).hasMatch()) return QColor(Qt::black);
    return QColor(QLatin1Char('#') + hex);
}

}  // namespace

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor colour = slash < 0 ? QColor(Qt::black) : parseColour(id.mid(slash + 1));
    QSize pixels(requestedSize.width() > 0 ? requestedSize.width() : naturalSize,
                 requestedSize.height() > 0 ? requestedSize.height() : naturalSize);
    QImage image = render(name, colour, pixels);
    if (size) *size = image.size();
    return image;
}

QImage SymbolImageProvider::render(const QString& name, const QColor& colour, QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!validName(name)) return image;
    QFile file(QString::fromLatin1(folder) + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly)) return image;

    QByteArray svg = file.readAll();
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return image;
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    if (colour.alpha() == 255) return image;

    // A translucent colour applies to the drawn icon as a whole, so that
    // overlapping strokes do not come out darker.
    QImage faded(pixels, QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    QPainter fader(&faded);
    fader.setOpacity(colour.alphaF());
    fader.drawImage(0, 0, image);
    return faded;
}

}  // namespace tessam
