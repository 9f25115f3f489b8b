#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace tessam {

// The one QCoreApplication of a test program, made on first use.
inline QCoreApplication& qtApplication() {
    if (auto* app = QCoreApplication::instance()) return *app;
    static int argc = 1;
    static char name[] = "tessam-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own clean-up at process exit runs after other
    // static objects are gone.
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until the predicate holds or the time runs out.
inline bool spinUntil(const std::function<bool()>& done, int milliseconds = 2000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

}  // namespace tessam
