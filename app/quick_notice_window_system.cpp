/*
 * Gives the notice its windows on Qt Quick. makePanel() builds the panel from a QML component,
 * tags its window and wraps it in a QuickPanel; visibleMainWindows() uses that tag to leave panels
 * out when it gathers the application's own windows. Both wrappers hold their window through a
 * QPointer, so once it is destroyed their calls do nothing or return an empty result. On X11,
 * showAbove() writes the window manager hints after the native window exists and before it is
 * mapped.
 */
#include "quick_notice_window_system.h"

#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QVariantMap>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "notice_actions.h"
#include "shell/notice_state.h"

namespace tessam {
namespace {

// A dynamic property, set in makePanel(). On a window without it property() returns an invalid
// QVariant, which toBool() turns into false.
const char* const noticePanelProperty = "tessamNoticePanel";

class QuickAppWindow final : public NoticeAppWindow {
public:
    explicit QuickAppWindow(QWindow* window) : window_(window) {}

    void hide() override {
        if (window_) window_->hide();
    }

    void showAndFocus() override {
        if (!window_) return;
        window_->show();  // keeps a full-screen or maximised state
        window_->raise();
        window_->requestActivate();
    }

private:
    QPointer<QWindow> window_;
};

// Waits for a round trip to the X server. The 0 asks for the atom to be created if it does not
// exist yet, so XCB_ATOM_NONE means that the request failed. The reply is allocated by xcb and
// must be freed here.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

// Before the panel is mapped: on every desktop, above other windows, and out
// of the task bar and the pager. Qt merges its own states into this property.
void setX11PanelHints(QWindow& window) {
    // Null when Qt runs on a platform other than X11; the panel is then shown without these hints.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t id = static_cast<xcb_window_t>(window.winId());

    const xcb_atom_t states[] = {
        internAtom(connection, "_NET_WM_STATE_STICKY"),
        internAtom(connection, "_NET_WM_STATE_ABOVE"),
        internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
        internAtom(connection, "_NET_WM_STATE_SKIP_PAGER"),
    };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, internAtom(connection, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 4, states);
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, internAtom(connection, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // xcb only queues these requests; the flush sends them before the caller maps the window.
    xcb_flush(connection);
}

class QuickPanel final : public NoticePanel {
public:
    QuickPanel(QQuickWindow* window, NoticeActions* actions) : window_(window), actions_(actions) {}

    ~QuickPanel() override {
        // The view may be inside one of its own handlers (the stop button):
        // the window goes once control is back in the event loop.
        if (window_) {
            window_->hide();
            window_->deleteLater();
        }
        // Deferred like the window, because NoticeActions::stop() may still be on the call stack.
        if (actions_) actions_->deleteLater();
    }

    QRectF frame() const override { return window_ ? QRectF(window_->geometry()) : QRectF(); }

    std::optional<QRectF> screenWorkArea() const override {
        if (!window_) return std::nullopt;
        // The screen is the one under the panel's centre, so a panel straddling two screens
        // belongs to the one holding its middle. With the centre off every screen there is no work
        // area.
        QScreen* screen = QGuiApplication::screenAt(window_->geometry().center());
        if (!screen) return std::nullopt;
        return QRectF(screen->availableGeometry());
    }

    void setFrame(const QRectF& frame) override {
        // Rounds outwards to whole pixels, so the panel is not cut: x 10.4 with width 18 ends at
        // 28.4 and becomes x 10 with width 19. frame() then reports the rounded values.
        if (window_) window_->setGeometry(frame.toAlignedRect());
    }

    void showAbove() override {
        if (!window_) return;
        if (!window_->isVisible()) {
            // create() makes the native window without mapping it, which gives the hints a window
            // id to be written to. A panel that is already visible keeps its hints and is only
            // raised.
            window_->create();
            setX11PanelHints(*window_);
            window_->setVisible(true);
        }
        window_->raise();
    }

    void hide() override {
        if (window_) window_->hide();
    }

private:
    QPointer<QQuickWindow> window_;
    QPointer<NoticeActions> actions_;
};

}  // namespace

QuickNoticeWindowSystem::QuickNoticeWindowSystem(QQmlEngine& engine, QUrl panelComponent, QUrl controlsFolder)
    : engine_(engine), panelComponent_(std::move(panelComponent)), controlsFolder_(std::move(controlsFolder)) {}

bool QuickNoticeWindowSystem::isNoticePanel(const QWindow& window) {
    return window.property(noticePanelProperty).toBool();
}

std::vector<std::shared_ptr<NoticeAppWindow>> QuickNoticeWindowSystem::visibleMainWindows() {
    std::vector<std::shared_ptr<NoticeAppWindow>> windows;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || window->transientParent() || isNoticePanel(*window)) continue;
        const Qt::WindowType type = window->type();
        // Leaves out popups, tool windows and tool tips, such as an open menu of NativePopups.
        if (type != Qt::Window && type != Qt::Dialog) continue;
        windows.push_back(std::make_shared<QuickAppWindow>(window));
    }
    return windows;
}

std::optional<QRectF> QuickNoticeWindowSystem::mainScreenWorkArea() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return QRectF(screen->availableGeometry());
}

QUrl QuickNoticeWindowSystem::controlsUrl(const QString& name) const {
    if (name.isEmpty()) return {};
    // The folder URL must end in a slash, or resolved() would replace its last segment instead of
    // appending to it. QFile does not take qrc URLs, so "qrc:/a/B.qml" is checked as ":/a/B.qml".
    const QUrl url = controlsFolder_.resolved(QUrl(name + QStringLiteral(".qml")));
    // The host controls arrive as their own component; until one exists the sheet stays empty.
    const QString path = url.scheme() == QLatin1String("qrc") ? QStringLiteral(":") + url.path() : url.toLocalFile();
    return QFile::exists(path) ? url : QUrl();
}

std::unique_ptr<NoticePanel> QuickNoticeWindowSystem::makePanel(const QRectF& frame, NoticeContent content) {
    auto* actions = new NoticeActions(std::move(content.onStop));
    // Keeps the QML garbage collector away from objects whose lifetime C++ decides; QuickPanel
    // deletes the actions.
    QQmlEngine::setObjectOwnership(actions, QQmlEngine::CppOwnership);
    if (content.state) QQmlEngine::setObjectOwnership(content.state, QQmlEngine::CppOwnership);

    QQmlComponent component(&engine_, panelComponent_);
    QObject* object = component.createWithInitialProperties(
        QVariantMap{{QStringLiteral("notice"), QVariant::fromValue<QObject*>(content.state)},
                    {QStringLiteral("controlsUrl"), controlsUrl(content.controls)},
                    {QStringLiteral("actions"), QVariant::fromValue<QObject*>(actions)}});
    auto* window = qobject_cast<QQuickWindow*>(object);
    // Also reached when the component loads but its root is not a QQuickWindow. The caller still
    // gets a panel, not null: without a window its frame is empty, showing it does nothing, and
    // its destructor still disposes of the actions.
    if (!window) {
        qWarning("notice panel: %s", qPrintable(component.errorString()));
        delete object;
    } else {
        QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
        window->setProperty(noticePanelProperty, true);
        window->setGeometry(frame.toAlignedRect());
    }
    return std::make_unique<QuickPanel>(window, actions);
}

}  // namespace tessam
