/*
 * Lets each test choose the C++ objects behind four QML singletons, although QML types are
 * registered once per process. The registered callbacks read current() only when an engine first
 * needs a singleton, so a test must set the pointers before that. An engine keeps the object it
 * was given; later pointer changes reach only new engines.
 */
#pragma once

#include <QQmlEngine>
#include <QQuickStyle>

namespace tessam {

// What the window's QML singletons resolve to for the test that is running.
struct QmlSingletons {
    QObject* tessam = nullptr;
    QObject* permissions = nullptr;
    QObject* quit = nullptr;
    QObject* popups = nullptr;

    static QmlSingletons& current() {
        static QmlSingletons singletons;
        return singletons;
    }

    // Registers the singletons (and fixes the controls style) once per process.
    static void registerOnce() {
        static bool done = false;
        if (done) return;
        done = true;
        // The style has to be chosen before any QML that imports the controls is loaded.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        qmlRegisterSingletonType<QObject>("Nimbrel", 1, 0, "Tessam",
                                          [](QQmlEngine*, QJSEngine*) { return provide(current().tessam); });
        qmlRegisterSingletonType<QObject>("Nimbrel", 1, 0, "Permissions",
                                          [](QQmlEngine*, QJSEngine*) { return provide(current().permissions); });
        qmlRegisterSingletonType<QObject>("Nimbrel", 1, 0, "QuitCoordinator",
                                          [](QQmlEngine*, QJSEngine*) { return provide(current().quit); });
        qmlRegisterSingletonType<QObject>("Nimbrel", 1, 0, "NativePopups",
                                          [](QQmlEngine*, QJSEngine*) { return provide(current().popups); });
    }

private:
    static QObject* provide(QObject* object) {
        // Without this the engine would own the object and delete it along with itself.
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        return object;
    }
};

}  // namespace tessam
