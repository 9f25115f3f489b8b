#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace tessam {

// Our own icons, one SVG per symbol name, drawn in one colour for QML's
// Image: "image://symbol/<name>/<colour>", where the colour is the hex of a
// QML color without '#' (rrggbb or aarrggbb). The SVG files paint with
// `currentColor`, which becomes that colour.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* scheme = "symbol";
    // Where the module keeps the files, <name>.svg.
    static constexpr const char* folder = ":/qt/qml/Nimbrel/icons/";

    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The icon `name` in `colour` at `pixels`; a transparent image when there is no such icon.
    static QImage render(const QString& name, const QColor& colour, QSize pixels);
};

}  // namespace tessam
