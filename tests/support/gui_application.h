#pragma once

#include <QGuiApplication>

namespace tessam {

// The one QGuiApplication of a test program, on the offscreen platform, made
// on first use and shared by every test of the program.
inline QGuiApplication& offscreenGuiApplication() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "tessam-test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed, as Qt's own clean-up runs after other static objects are gone.
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

}  // namespace tessam
