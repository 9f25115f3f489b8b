#pragma once

#include <QUrl>

#include "shell/notice_window_system.h"

class QQmlEngine;
class QWindow;

namespace tessam {

// The notice's window system on Qt Quick: the panel is a frameless tool window
// built from a QML component, kept above other windows, on every desktop, out
// of the task bar, and never given the keyboard. The application's own windows
// are its visible top-level normal windows.
class QuickNoticeWindowSystem final : public NoticeWindowSystem {
public:
    // `panelComponent` is a QML Window taking the properties notice, controlsUrl and actions.
    // `controlsFolder` is where the QML component named by the notice's controls lives.
    QuickNoticeWindowSystem(QQmlEngine& engine, QUrl panelComponent, QUrl controlsFolder);

    std::vector<std::shared_ptr<NoticeAppWindow>> visibleMainWindows() override;
    std::optional<QRectF> mainScreenWorkArea() const override;
    std::unique_ptr<NoticePanel> makePanel(const QRectF& frame, NoticeContent content) override;

    // Marks a window as a notice panel, which never counts as an application window.
    static bool isNoticePanel(const QWindow& window);

private:
    QUrl controlsUrl(const QString& name) const;

    QQmlEngine& engine_;
    QUrl panelComponent_;
    QUrl controlsFolder_;
};

}  // namespace tessam
