/*
 * Takes quitting through its phases, which only move forward. requestQuit() asks the delegate, and
 * finish(), called directly or from the delegate's callback, enters quitting and calls quit_ once.
 */
#include "quit_coordinator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace tessam {

QuitCoordinator::QuitCoordinator(std::shared_ptr<AppDelegate> delegate, std::function<void()> quit,
                                 std::function<void(int)> forceExit, QObject* parent)
    : QObject(parent), delegate_(std::move(delegate)), quit_(std::move(quit)), forceExit_(std::move(forceExit)) {}

void QuitCoordinator::requestQuit() {
    // While the hook runs the request waits for it; once quitting there is nothing left to do.
    if (phase_ != Phase::running) return;

    QPointer<QuitCoordinator> self(this);
    const auto reply = delegate_->requestTermination([self] {
        if (self) self->finish();
    });
    if (reply == AppDelegate::TerminateReply::terminateNow) {
        finish();
        return;
    }
    // The callback may already have run inside requestTermination() and moved the phase to
    // quitting, which must not be set back.
    if (phase_ == Phase::running) {
        phase_ = Phase::finishing;
        emit phaseChanged();
    }
}

void QuitCoordinator::lastWindowClosed() {
    if (delegate_->quitsWhenLastWindowCloses()) requestQuit();
}

void QuitCoordinator::signalReceived(int signalNumber) {
    ++signals_;
    // With the hook running after a first SIGTERM, a second one exits with 128 + 15 = 143.
    if (signals_ > 1 && phase_ != Phase::running) {
        // The user insists: end now, even if files are left unfinished.
        forceExit_(128 + signalNumber);
        return;
    }
    requestQuit();
}

bool QuitCoordinator::eventFilter(QObject* watched, QEvent* event) {
    // Once quitting, the event must pass: QCoreApplication::quit(), which main() supplies as
    // quit_, sends one itself and would otherwise be swallowed here.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && phase_ != Phase::quitting) {
        requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QuitCoordinator::finish() {
    if (phase_ == Phase::quitting) return;
    phase_ = Phase::quitting;
    emit phaseChanged();
    quit_();
}

}  // namespace tessam
