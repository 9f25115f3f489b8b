#pragma once

#include <memory>

#include <QDBusConnection>
#include <QMetaObject>

#include "controller/system_events.h"

namespace tessam {

class LogindWatcher;

// Sleep and user switches from logind on the system bus; focus from the Qt
// application's state.
class DesktopSystemEvents final : public SystemEvents {
public:
    explicit DesktopSystemEvents(QDBusConnection bus = QDBusConnection::systemBus());
    ~DesktopSystemEvents() override;
    void observe(Handlers handlers) override;

private:
    QDBusConnection bus_;
    std::unique_ptr<LogindWatcher> logind_;
    QMetaObject::Connection applicationState_;
};

}  // namespace tessam
