#include "native_popups.h"

#include <QAction>
#include <QMenu>
#include <QTextDocument>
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
    // Help texts can quote what a peer sent: text that a tool tip would take
    // for markup is escaped and shows as written.
    QToolTip::showText(globalPosition.toPoint(),
                       Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text);
}

void NativePopups::hideHelp() { QToolTip::hideText(); }

}  // namespace tessam
