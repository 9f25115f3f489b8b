/*
 * Follows the user's login session over D-Bus and reports when the system is about to sleep or the
 * session stops being active. start subscribes to the sleep signal and asks logind for this
 * process's session, falling back to the user's display session; watchSession then subscribes to
 * that session and reads its current state. Calls are asynchronous, so replies and change signals
 * can cross. A serial per property decides which one is newer, and both paths end in activeIs and
 * lockedIs.
 */
#include "platform/logind/logind_watcher.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tessam {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

LogindWatcher::LogindWatcher(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

void LogindWatcher::start() {
    // A call made while the bus is disconnected leaves started_ false, so start can be called
    // again later.
    if (started_ || !bus_.isConnected()) return;
    started_ = true;
    // Subscribed before the session lookup and independent of it, so sleep is reported even if no
    // session is found.
    bus_.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                 SLOT(prepareForSleep(bool)));

    auto call = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                               QStringLiteral("GetSessionByPID"));
    call << static_cast<uint>(getpid());
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &LogindWatcher::sessionFound);
}

void LogindWatcher::sessionFound(QDBusPendingCallWatcher* call) {
    // Deletion is deferred because this slot runs inside the watcher's own signal.
    call->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (!reply.isError()) {
        watchSession(reply.value().path());
        return;
    }
    // Started outside a login session (for example as a user service): the
    // user's graphical session is the one that matters.
    auto get = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1/user/self"),
                                              propertiesInterface, QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.login1.User") << QStringLiteral("Display");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &LogindWatcher::displaySessionFound);
}

void LogindWatcher::displaySessionFound(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *call;
    if (reply.isError()) return;
    // Display is a (session id, object path) pair.
    const auto argument = reply.value().variant().value<QDBusArgument>();
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    // The path "/" stands for no display session, so there is nothing to watch.
    if (path.path() != QStringLiteral("/")) watchSession(path.path());
}

void LogindWatcher::watchSession(const QString& path) {
    // The first session found is kept; a later path is ignored.
    if (path.isEmpty() || !sessionPath_.isEmpty()) return;
    sessionPath_ = path;
    // Subscribing before reading leaves no gap: a change that happens between the two still
    // arrives as a signal.
    bus_.connect(service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                 SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    readProperty(QStringLiteral("Active"), activeSerial_, &LogindWatcher::activeIs);
    readProperty(QStringLiteral("LockedHint"), lockedSerial_, &LogindWatcher::lockedIs);
}

void LogindWatcher::readProperty(const QString& name, unsigned& serial, void (LogindWatcher::*apply)(bool)) {
    // The answer counts only while no newer read or signal has raised the serial. If a read goes
    // out as 1 and a signal makes the serial 2, the reply is dropped. The lambda refers to the
    // live counter, a member of this object, and keeps its own copy of the sent number.
    const auto sent = ++serial;
    auto get = QDBusMessage::createMethodCall(service, sessionPath_, propertiesInterface, QStringLiteral("Get"));
    get << sessionInterface << name;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sent, &serial, apply](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                QDBusPendingReply<QDBusVariant> reply = *call;
                // A change signalled after this read was sent is newer than its answer.
                if (!reply.isError() && sent == serial) (this->*apply)(reply.value().variant().toBool());
            });
}

void LogindWatcher::prepareForSleep(bool starting) {
    // logind sends true before sleeping and false after waking; the wake-up is ignored.
    if (starting && onSleep) onSleep();
}

void LogindWatcher::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                             const QStringList& invalidated) {
    // PropertiesChanged covers every interface of the session object, so the others are filtered
    // out.
    if (interface != sessionInterface) return;
    propertyChanged(QStringLiteral("Active"), changed, invalidated, activeSerial_, &LogindWatcher::activeIs);
    propertyChanged(QStringLiteral("LockedHint"), changed, invalidated, lockedSerial_, &LogindWatcher::lockedIs);
}

void LogindWatcher::propertyChanged(const QString& name, const QVariantMap& changed, const QStringList& invalidated,
                                    unsigned& serial, void (LogindWatcher::*apply)(bool)) {
    auto value = changed.find(name);
    if (value != changed.end()) {
        // Raising the serial first makes the answer to a read still under way count as outdated.
        ++serial;
        (this->*apply)(value->toBool());
    } else if (invalidated.contains(name)) {
        // The signal may name a property without its new value, which then has to be read again.
        readProperty(name, serial, apply);
    }
}

void LogindWatcher::activeIs(bool active) {
    bool wasActive = active_;
    active_ = active;
    // Reports the step from active to inactive, so a repeated false does not call
    // onSessionInactive again.
    if (wasActive && !active && onSessionInactive) onSessionInactive();
}

void LogindWatcher::lockedIs(bool locked) { locked_ = locked; }

}  // namespace tessam
