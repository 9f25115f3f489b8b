/*
 * Asks Qt for the download location, creates it with any missing parents, and returns it in the
 * file system's byte encoding.
 */
#include "transfer/download_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace tessam {

std::optional<std::string> DownloadFolder::path() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) return std::nullopt;
    return QFile::encodeName(folder).toStdString();
}

}  // namespace tessam
