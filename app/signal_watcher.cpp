/*
 * Carries signals out of the handler through a pipe: onSignal writes one byte, the notifier wakes
 * the event loop, and drain() emits received for each byte. The handler finds the pipe through
 * signalPipe, so it is set before the handlers go in and cleared only after the old ones are back.
 * If a watcher already exists or the pipe fails, notifier_ stays null and the destructor has
 * nothing to undo.
 */
#include "signal_watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace tessam {
namespace {

// The write end of the pipe, for the handler; -1 while no watcher exists.
volatile sig_atomic_t signalPipe = -1;

void onSignal(int signalNumber) {
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = signalPipe;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

}  // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent), signals_(signalNumbers) {
    int fds[2];
    if (signalPipe >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_ = fds[0];
    signalPipe = fds[1];

    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    previous_.resize(signals_.size());
    for (size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &action, &previous_[i]);
}

SignalWatcher::~SignalWatcher() {
    if (!notifier_) return;
    for (size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &previous_[i], nullptr);

    const int writeFd = signalPipe;
    signalPipe = -1;
    delete notifier_;
    notifier_ = nullptr;
    ::close(writeFd);
    ::close(readFd_);
}

void SignalWatcher::drain() {
    unsigned char numbers[64];
    for (;;) {
        const ssize_t count = ::read(readFd_, numbers, sizeof numbers);
        // The read end does not block, so an emptied pipe returns -1 and ends the loop.
        if (count <= 0) return;
        for (ssize_t i = 0; i < count; ++i) emit received(numbers[i]);
    }
}

}  // namespace tessam
