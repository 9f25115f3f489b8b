// Owns the X clipboard for a test, as a file manager does after a copy: puts
// on it what its arguments say, prints "ready", and keeps it until its
// standard input closes.
//
//   clipboard_owner uris PATH_OR_URL...   text/uri-list
//   clipboard_owner gnome PATH...         x-special/gnome-copied-files only
//   clipboard_owner text WORDS...         plain text
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

QUrl urlOf(const QString& item) {
    return item.contains(QStringLiteral("://")) ? QUrl(item) : QUrl::fromLocalFile(item);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return 2;
    const QString mode = args.first();
    const QStringList items = args.mid(1);

    auto* data = new QMimeData;
    if (mode == QLatin1String("uris")) {
        QList<QUrl> urls;
        for (const auto& item : items) urls << urlOf(item);
        data->setUrls(urls);
    } else if (mode == QLatin1String("gnome")) {
        QByteArray list = "copy";
        for (const auto& item : items) list += '\n' + urlOf(item).toEncoded();
        data->setData(QStringLiteral("x-special/gnome-copied-files"), list);
    } else {
        data->setText(items.join(QLatin1Char(' ')));
    }
    app.clipboard()->setMimeData(data, QClipboard::Clipboard);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    QTimer::singleShot(0, &app, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
