#pragma once

#include <QObject>
#include <QPointF>
#include <QStringList>

namespace tessam {

// Menus and help texts as top-level popups of their own, for views too small
// to hold them (the notice's dot is 18 x 18).
class NativePopups : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Shows a menu at a global position; the index of the chosen item, or -1.
    Q_INVOKABLE int menu(const QStringList& items, QPointF globalPosition);
    Q_INVOKABLE void showHelp(const QString& text, QPointF globalPosition);
    Q_INVOKABLE void hideHelp();
};

}  // namespace tessam
