#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "shell/app_delegate.h"

namespace tessam {

// The one road out of the process. Closing the main window, Ctrl+Q, SIGTERM or
// SIGINT, the session manager and any other quit request of the event loop all
// come here; the application delegate decides whether the quit hook must run
// first. While the hook runs, further requests wait for it; only a second
// signal forces the process to end.
class QuitCoordinator : public QObject {
    Q_OBJECT

public:
    enum class Phase { running, finishing, quitting };

    // `quit` ends the event loop; `forceExit` ends the process at once with a status.
    QuitCoordinator(std::shared_ptr<AppDelegate> delegate, std::function<void()> quit,
                    std::function<void(int)> forceExit, QObject* parent = nullptr);

    Phase phase() const { return phase_; }

    // Ctrl+Q, the session manager, or a quit request of the event loop.
    Q_INVOKABLE void requestQuit();
    // The main window was closed.
    Q_INVOKABLE void lastWindowClosed();
    // SIGTERM or SIGINT arrived.
    void signalReceived(int signalNumber);

    // Catches the event loop's own Quit events, so that nothing ends the
    // process behind the quit hook's back. Install on the application object.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void phaseChanged();

private:
    void finish();

    std::shared_ptr<AppDelegate> delegate_;
    std::function<void()> quit_;
    std::function<void(int)> forceExit_;
    Phase phase_ = Phase::running;
    int signals_ = 0;
};

}  // namespace tessam
