#include "native_popups.h"

#include <QAction>
#include <QMenu>
#include <QToolTip>

namespace tessam {

int NativePopups::menu(const QStringList& items, QPointF globalPosition) {
    QMenu menu;
    QList<QAction*> actions;
    for (const QString& item : items) actions.append(menu.addAction(item));
    QAction* chosen = menu.exec(globalPosition.toPoint());
    return chosen ? static_cast<int>(actions.indexOf(chosen)) : -1;
}

void NativePopups::showHelp(const QString& text, QPointF globalPosition) {
    QToolTip::showText(globalPosition.toPoint(), text);
}

void NativePopups::hideHelp() { QToolTip::hideText(); }

}  // namespace tessam
