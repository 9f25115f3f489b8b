/*
 * Lets a test see another process's window as assistive software would, by walking its accessible
 * objects over D-Bus. A caller first connects, then turns a process ID into a bus name, and passes
 * both to the searches, which share one tree walk. The references a search returns can be asked
 * for their state or position. Nothing is cached, so each answer describes the moment of its call,
 * and D-Bus failures come back as an empty optional, false or a skipped object.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tessam {

// One object on the accessibility bus: its bus name and path.
struct AccessibleRef {
    QString service;
    QDBusObjectPath path;
};

// The structure's member order is the wire format: service first, then path. The reading operator
// below must keep the same order.
inline QDBusArgument& operator<<(QDBusArgument& argument, const AccessibleRef& ref) {
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, AccessibleRef& ref) {
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

}  // namespace tessam

// Stands outside the namespace because the macro specialises a Qt template; qDBusRegisterMetaType
// needs the declaration.
Q_DECLARE_METATYPE(tessam::AccessibleRef)

namespace tessam {

// Reads what an application shows through the desktop's accessibility
// service (AT-SPI over D-Bus): the names of all its accessible objects.
class AccessibleTexts {
public:
    // Connects to the accessibility bus of the current session.
    static std::optional<QDBusConnection> connect() {
        return connect(QDBusConnection::sessionBus(), QStringLiteral("tessam-a11y-test"));
    }

    // The same for another session, on its bus at `sessionAddress`; `name`
    // tells this process's connections apart.
    static std::optional<QDBusConnection> connect(const QString& sessionAddress, const QString& name) {
        // Qt keeps connections by name, so the session connection gets a suffix to stay distinct
        // from the accessibility bus, which is opened under the plain name.
        auto session = QDBusConnection::connectToBus(sessionAddress, name + QStringLiteral("-session"));
        if (!session.isConnected()) return std::nullopt;
        return connect(session, name);
    }

private:
    static std::optional<QDBusConnection> connect(const QDBusConnection& session, const QString& name) {
        // Both types must be registered before a reply holding them is read; otherwise Qt cannot
        // convert the list that GetChildren returns. Registering again on a later connect does no
        // harm.
        qDBusRegisterMetaType<AccessibleRef>();
        qDBusRegisterMetaType<QList<AccessibleRef>>();
        // The accessibility bus is separate from the session bus. The session only offers a
        // service that tells its address.
        QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("org.a11y.Bus"), session);
        QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
        if (!address.isValid() || address.value().isEmpty()) return std::nullopt;
        auto bus = QDBusConnection::connectToBus(address.value(), name);
        if (!bus.isConnected()) return std::nullopt;
        return bus;
    }

public:
    // The bus name of the process `pid` on that bus, if it has joined it.
    static std::optional<QString> serviceOf(QDBusConnection& bus, uint pid) {
        QDBusInterface daemon(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                              QStringLiteral("org.freedesktop.DBus"), bus);
        QDBusReply<QStringList> names = daemon.call(QStringLiteral("ListNames"));
        if (!names.isValid()) return std::nullopt;
        for (const QString& name : names.value()) {
            // Well-known names are aliases of connections that also appear under a unique name
            // such as ":1.42". Skipping them asks each connection once and returns the unique
            // form.
            if (!name.startsWith(QLatin1Char(':'))) continue;
            // A connection may leave the bus after ListNames; its error reply just moves the
            // search on.
            QDBusReply<uint> owner = daemon.call(QStringLiteral("GetConnectionUnixProcessID"), name);
            if (owner.isValid() && owner.value() == pid) return name;
        }
        return std::nullopt;
    }

    // The names of every accessible object under the application's root.
    static std::set<QString> names(QDBusConnection& bus, const QString& service, int limit = 3000) {
        // Equal names collapse into one entry, and objects that are not showing are included. The
        // limit counts visited objects, not names.
        std::set<QString> found;
        visit(bus, service, limit, [&](const AccessibleRef&, const QString& name) { found.insert(name); });
        return found;
    }

    // The objects on screen now whose names `match` accepts, with their names.
    static std::vector<std::pair<AccessibleRef, QString>> shown(QDBusConnection& bus, const QString& service,
                                                                const std::function<bool(const QString&)>& match,
                                                                int limit = 3000) {
        std::vector<std::pair<AccessibleRef, QString>> found;
        visit(bus, service, limit, [&](const AccessibleRef& ref, const QString& name) {
            // The name is tested first because the state costs another D-Bus round trip for each
            // object.
            if (match(name) && hasState(bus, ref, stateShowing)) found.emplace_back(ref, name);
        });
        return found;
    }

    // Where an object is on the screen, in the display's own coordinates.
    static std::optional<QRect> extents(QDBusConnection& bus, const AccessibleRef& ref) {
        QDBusInterface component(ref.service, ref.path.path(), QStringLiteral("org.a11y.atspi.Component"), bus);
        QDBusReply<QRect> rect = component.call(QStringLiteral("GetExtents"), uint(0) /* screen */);
        // An empty rectangle is treated like a failed call, so a caller never gets a position
        // without an area.
        if (!rect.isValid() || rect.value().isEmpty()) return std::nullopt;
        return rect.value();
    }

    // Bit numbers in the AT-SPI state set, not masks.
    static constexpr uint stateEnabled = 8;
    static constexpr uint stateShowing = 25;
    static bool hasState(QDBusConnection& bus, const AccessibleRef& ref, uint state) {
        QDBusInterface accessible(ref.service, ref.path.path(), QStringLiteral("org.a11y.atspi.Accessible"), bus);
        QDBusReply<QList<uint>> states = accessible.call(QStringLiteral("GetState"));
        // The set arrives as two 32-bit words, so the state must be below 64. State 25 is bit 25
        // of word 0; a state of 40 would be bit 8 of word 1. A failed call reads as a state that
        // is not set.
        return states.isValid() && states.value().size() == 2 && (states.value()[int(state / 32)] & (1u << (state % 32)));
    }

private:
    // Calls `found` with every named object under the application's root.
    template <typename Found>
    static void visit(QDBusConnection& bus, const QString& service, int limit, Found&& found) {
        std::set<std::pair<QString, QString>> seen;
        // Used as a stack, so the walk goes deep first and takes the last child first; results do
        // not follow the order on screen.
        std::vector<AccessibleRef> pending{{service, QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))}};
        // Reaching the limit ends the walk quietly with what was found so far, which also bounds a
        // tree that keeps growing.
        while (!pending.empty() && static_cast<int>(seen.size()) < limit) {
            AccessibleRef ref = pending.back();
            pending.pop_back();
            // Children are pushed unchecked, so an object reachable by two ways is dropped here
            // the second time. This also ends cycles.
            if (!seen.insert({ref.service, ref.path.path()}).second) continue;

            QDBusInterface properties(ref.service, ref.path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                      bus);
            QDBusReply<QDBusVariant> name = properties.call(QStringLiteral("Get"),
                                                            QStringLiteral("org.a11y.atspi.Accessible"),
                                                            QStringLiteral("Name"));
            // An unnamed object, or one whose name cannot be read, is not reported, but its
            // children are still visited.
            if (name.isValid()) {
                const QString text = name.value().variant().toString();
                if (!text.isEmpty()) found(ref, text);
            }
            QDBusInterface accessible(ref.service, ref.path.path(), QStringLiteral("org.a11y.atspi.Accessible"), bus);
            QDBusReply<QList<AccessibleRef>> children = accessible.call(QStringLiteral("GetChildren"));
            if (!children.isValid()) continue;
            for (const auto& child : children.value()) {
                // Keeps the walk inside the one application; references to objects of other
                // processes are left out.
                if (child.service == ref.service) pending.push_back(child);
            }
        }
    }
};

}  // namespace tessam
