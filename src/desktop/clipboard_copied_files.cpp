/*
 * Reads the desktop clipboard's copied files as local paths and counts its changes, so that a
 * caller can notice a new copy without comparing lists.
 */
#include "desktop/clipboard_copied_files.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace tessam {
namespace {

constexpr const char* gnomeFormat = "x-special/gnome-copied-files";

// "copy" or "cut" on the first line, then one URI a line.
QList<QUrl> gnomeList(const QByteArray& data) {
    QList<QUrl> urls;
    const auto lines = data.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto line = lines[i].trimmed();
        if (!line.isEmpty()) urls << QUrl::fromEncoded(line);
    }
    return urls;
}

}  // namespace

ClipboardCopiedFiles::ClipboardCopiedFiles() {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        QObject::connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            // Changes to the mouse selection arrive through the same signal and must not count as
            // a copy.
            if (mode == QClipboard::Clipboard) ++count_;
        });
    }
}

std::optional<std::vector<std::string>> ClipboardCopiedFiles::copiedPaths() const {
    auto* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data) return std::nullopt;
    QList<QUrl> urls;
    if (data->hasUrls()) {
        urls = data->urls();
    } else if (data->hasFormat(QString::fromLatin1(gnomeFormat))) {
        urls = gnomeList(data->data(QString::fromLatin1(gnomeFormat)));
    } else {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& url : urls) {
        // Remote URLs are skipped, so a list of only those gives an empty vector, whereas nullopt
        // means no file list at all.
        if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
}

}  // namespace tessam
