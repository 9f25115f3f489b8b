#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QRectF>
#include <QString>

namespace tessam {

class NoticeState;

// Geometry below is in logical pixels with the origin at the top left of the
// virtual desktop and y growing downwards.

// One application window that the notice can hide and bring back.
class NoticeAppWindow {
public:
    virtual ~NoticeAppWindow() = default;
    virtual void hide() = 0;
    // Shows the window again, raises it and gives it the keyboard.
    virtual void showAndFocus() = 0;
};

// The floating notice panel: frameless, above ordinary windows, on every
// desktop, and never activating the application.
class NoticePanel {
public:
    virtual ~NoticePanel() = default;
    virtual QRectF frame() const = 0;
    // The usable area of the screen the panel is on, if it is on one.
    virtual std::optional<QRectF> screenWorkArea() const = 0;
    virtual void setFrame(const QRectF& frame) = 0;
    // Shows and raises the panel without activating the application.
    virtual void showAbove() = 0;
    virtual void hide() = 0;
};

// What the panel's view is built from.
struct NoticeContent {
    NoticeState* state = nullptr;  // outlives every panel
    QString controls;              // QML component shown in the expanded sheet; empty = none
    std::function<void()> onStop;
};

// The window system as the notice needs it. The application provides the real
// one (Qt Quick on X11); tests and headless runs use their own.
class NoticeWindowSystem {
public:
    virtual ~NoticeWindowSystem() = default;
    // The application's windows that are visible and can be main windows, in window-system order.
    virtual std::vector<std::shared_ptr<NoticeAppWindow>> visibleMainWindows() = 0;
    // The usable area of the main screen, if there is one.
    virtual std::optional<QRectF> mainScreenWorkArea() const = 0;
    // A new panel with the given frame, not yet shown.
    virtual std::unique_ptr<NoticePanel> makePanel(const QRectF& frame, NoticeContent content) = 0;

    // The window system a default-made SharingNotice uses. The application
    // installs its own at start-up, before it creates the session controller;
    // until then (and in processes without windows) it is a headless one.
    static void install(std::shared_ptr<NoticeWindowSystem> windows);
    static std::shared_ptr<NoticeWindowSystem> installed();
};

// A window system with no screen and no application windows: panels only keep
// their frame. Used where no window system was installed.
class HeadlessNoticeWindowSystem final : public NoticeWindowSystem {
public:
    std::vector<std::shared_ptr<NoticeAppWindow>> visibleMainWindows() override { return {}; }
    std::optional<QRectF> mainScreenWorkArea() const override { return std::nullopt; }
    std::unique_ptr<NoticePanel> makePanel(const QRectF& frame, NoticeContent content) override;
};

}  // namespace tessam
