/*
 * Turns Qt's application state and logind's reports into calls on the handlers given to observe().
 * The Qt connection captures the focus handler, and the owned watcher holds the other two.
 */
#include "desktop/desktop_system_events.h"

#include <memory>

#include <QGuiApplication>

#include "platform/logind/logind_watcher.h"

namespace tessam {

DesktopSystemEvents::DesktopSystemEvents(QDBusConnection bus) : bus_(std::move(bus)) {}

// The connection has no context object, so it would outlive this object if not cut here.
DesktopSystemEvents::~DesktopSystemEvents() { QObject::disconnect(applicationState_); }

void DesktopSystemEvents::observe(Handlers handlers) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Starts from the current state, so an application that is already active reports its
        // first step out.
        auto previous = std::make_shared<Qt::ApplicationState>(app->applicationState());
        applicationState_ = QObject::connect(
            app, &QGuiApplication::applicationStateChanged,
            [previous, resigned = handlers.focusLost](Qt::ApplicationState state) {
                // Only the step out of the active state counts.
                bool wasActive = *previous == Qt::ApplicationActive;
                *previous = state;
                if (wasActive && state != Qt::ApplicationActive && resigned) resigned();
            });
    }
    logind_ = std::make_unique<LogindWatcher>(bus_);
    logind_->onSleep = handlers.willSleep;
    logind_->onSessionInactive = handlers.sessionInactive;
    logind_->start();
}

}  // namespace tessam
