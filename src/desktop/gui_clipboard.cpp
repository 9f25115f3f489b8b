#include "desktop/gui_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tessam {

void GuiClipboard::setText(const std::string& text, bool secret) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    // Understood by KDE's Klipper and by most clipboard managers that follow it.
    if (secret) data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->clear();
    clipboard->setMimeData(data);
}

}  // namespace tessam
