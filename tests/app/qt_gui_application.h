#pragma once

#include <QApplication>
#include <QByteArray>

namespace tessam {

// The one QApplication of a test program, made on first use. With
// `offscreen`, windows render in memory and need no display.
inline QApplication& qtGuiApplication(bool offscreen) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (offscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
    }
    static int argc = 1;
    static char name[] = "tessam-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own clean-up at process exit runs after other
    // static objects are gone and would crash.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace tessam
