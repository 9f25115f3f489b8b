/*
 * Starts the process: it probes the X display, builds the application, the quit path, the models
 * and the controller, hands them to QML as singletons and runs the event loop. Signals, the
 * session manager and Quit events all lead to one QuitCoordinator, whose first callback ends the
 * loop. The construction order matters, because later objects rely on names, filters and services
 * set up earlier, and the engine is torn down ahead of the objects its QML uses.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include "controller/tessam.h"
#include "desktop/desktop_services.h"
#include "desktop/qt_translations.h"
#include "native_popups.h"
#include "platform/heap/heap_release.h"
#include "platform/permissions/linux_permission_platform.h"
#include "platform/permissions/x11_access_probe.h"
#include "quick_notice_window_system.h"
#include "quit_coordinator.h"
#include "scene_graph_choice.h"
#include "shell/app_delegate.h"
#include "shell/notice_window_system.h"
#include "shell/permission_setup.h"
#include "signal_watcher.h"
#include "symbol_image_provider.h"


Q_IMPORT_QML_PLUGIN(NimbrelPlugin)

using namespace tessam;

namespace {

// Qt on its own aborts without a display, with advice about reinstalling.
bool needsX11Display() {
    // An unset variable counts as xcb. A value such as "xcb:option" matches by its prefix, while
    // "offscreen" skips the display probe.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return platform.isEmpty() || platform.startsWith("xcb");
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread allocates: what a session frees must not stay with the process.
    HeapRelease::keepLargeBlocksApart();
    if (needsX11Display() && !X11AccessProbe::displayReachable()) {
        std::fputs("Nimbrel Remote Tessam necesita una sesión X11 y no puede abrir ninguna pantalla X "
                   "(revisa la variable DISPLAY).\n",
                   stderr);
        return 1;
    }
    // The argument-less QSettings below derives its storage location from these two names, so they
    // must be set before it is constructed.
    QApplication::setOrganizationName(QStringLiteral("Nimbrel"));
    QApplication::setApplicationName(QStringLiteral("Nimbrel Remote Tessam"));
    QApplication app(argc, argv);
    QtTranslations::install(app);
    // Windows close through the quit coordinator, which knows about the notice and the quit hook.
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    SceneGraphChoice::apply();

    auto delegate = std::make_shared<AppDelegate>();
    // _exit() skips destructors and exit handlers, so a forced end does not wait for any cleanup.
    QuitCoordinator quit(
        delegate, [] { QCoreApplication::quit(); }, [](int status) { ::_exit(status); });
    app.installEventFilter(&quit);
    SignalWatcher signalWatcher({SIGTERM, SIGINT});
    QObject::connect(&signalWatcher, &SignalWatcher::received, &quit, &QuitCoordinator::signalReceived);
#if QT_CONFIG(sessionmanager)
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &quit, [&quit](QSessionManager&) {
        quit.requestQuit();
    });
#endif

    QSettings defaults;
    PermissionSetup permissions(std::make_shared<LinuxPermissionPlatform>(), defaults);
    NativePopups popups;

    const QUrl module(QStringLiteral("qrc:/qt/qml/Nimbrel/"));
    // The engine goes before the models it shows.
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImageProvider(QString::fromLatin1(SymbolImageProvider::scheme), new SymbolImageProvider);
    NoticeWindowSystem::install(std::make_shared<QuickNoticeWindowSystem>(
        *engine, module.resolved(QUrl(QStringLiteral("NoticePanel.qml"))), module));

    // Made after the notice's window system is installed: the controller's notice uses it.
    TessamServices services = DesktopServices::make();
    services.appDelegate = delegate;
    const std::shared_ptr<Tessam> tessam = Tessam::create(std::move(services));
    // Registered before the load, so that QML importing Nimbrel 1.0 finds these instances.
    qmlRegisterSingletonInstance<QObject>("Nimbrel", 1, 0, "Tessam", tessam.get());
    qmlRegisterSingletonInstance<QObject>("Nimbrel", 1, 0, "Permissions", &permissions);
    qmlRegisterSingletonInstance<QObject>("Nimbrel", 1, 0, "QuitCoordinator", &quit);
    qmlRegisterSingletonInstance<QObject>("Nimbrel", 1, 0, "NativePopups", &popups);

    engine->load(module.resolved(QUrl(QStringLiteral("Main.qml"))));
    // A QML error leaves no root object. Since closing the last window does not quit, entering the
    // loop would leave a process running without its main window.
    if (engine->rootObjects().isEmpty()) return 1;

    const int status = app.exec();
    // Reset by hand because locals die in reverse order: tessam, declared after the engine, would
    // otherwise go first while QML still refers to it.
    engine.reset();
    NoticeWindowSystem::install(nullptr);
    return status;
}
