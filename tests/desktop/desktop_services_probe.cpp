// Starts the controller on the real desktop services and prints what it
// offers once it listens: the network flag and the invitation. The desktop
// services test runs it inside a network namespace of its own.
#include <cstdio>

#include <QDeadlineTimer>
#include <QGuiApplication>

#include "controller/tessam.h"
#include "desktop/desktop_services.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    auto tessam = tessam::Tessam::create(tessam::DesktopServices::make());
    QDeadlineTimer deadline(10000);
    while (!(tessam->available() && tessam->networkAvailable()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("network=%d\n", tessam->networkAvailable() ? 1 : 0);
    std::printf("status=%s\n", tessam->status().toStdString().c_str());
    std::printf("link=%s\n", tessam->shareText().toStdString().c_str());
    return tessam->available() ? 0 : 1;
}
