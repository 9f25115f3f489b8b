// Showing a saved file: through the desktop's file manager on the session
// bus, or by opening its folder when no file manager answers.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QUrl>

#include "app/qt_gui_application.h"
#include "desktop/file_manager_reveal.h"
#include "support/qt_application.h"

namespace tessam {
namespace {

// A file manager on the session bus that only writes down what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown << uris;
        startupIds << startupId;
    }

public:
    QList<QStringList> shown;
    QStringList startupIds;
};

// Where the desktop's default handler would open a file: URL.
class OpenedUrls : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

class FileManagerRevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtGuiApplication(/*offscreen=*/true);
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "needs a session bus";
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (bus) {
            bus->unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
        }
    }

    void startFileManager() {
        bus.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager")));
        ASSERT_TRUE(bus->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                        QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus->registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    FakeFileManager manager;
    OpenedUrls opened;
    std::optional<QDBusConnection> bus;
    FileManagerReveal reveal;
};

TEST_F(FileManagerRevealTest, TheFileManagerShowsTheFileSelected) {
    startFileManager();
    reveal.reveal("/tmp/recibidos/informe final.pdf");
    ASSERT_TRUE(spinUntil([&] { return !manager.shown.isEmpty(); }, 5000));
    EXPECT_EQ(manager.shown, (QList<QStringList>{{QStringLiteral("file:///tmp/recibidos/informe%20final.pdf")}}));
    EXPECT_EQ(manager.startupIds, QStringList{QString()});
    spinUntil([] { return false; }, 100);
    EXPECT_TRUE(opened.urls.isEmpty());
}

TEST_F(FileManagerRevealTest, WithoutAFileManagerTheFolderOpens) {
    // The test before may have owned the name; the bus frees it once that
    // process's connection is gone, which can be a moment after it exits.
    ASSERT_TRUE(spinUntil(
        [] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.FileManager1"));
        },
        5000));
    reveal.reveal("/tmp/recibidos/informe final.pdf");
    ASSERT_TRUE(spinUntil([&] { return !opened.urls.isEmpty(); }, 8000));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/recibidos"))});
}

}  // namespace
}  // namespace tessam

#include "file_manager_reveal_test.moc"
