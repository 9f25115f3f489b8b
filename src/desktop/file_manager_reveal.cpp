/*
 * Asks the file manager over D-Bus to select a file and falls back to opening its folder, either
 * at once when there is no session bus or later when the call fails.
 */
#include "desktop/file_manager_reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace tessam {

void FileManagerReveal::reveal(const std::string& path) {
    // The path is taken as file system bytes, the reverse of encodeName().
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).path());
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("ShowItems"));
    // The call takes URIs, so a space in the name travels as %20.
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* done) {
        // A timeout arrives here as an error too, as does a missing service.
        if (done->isError()) QDesktopServices::openUrl(folder);
        done->deleteLater();
    });
}

}  // namespace tessam
