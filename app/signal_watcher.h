#pragma once

#include <signal.h>

#include <initializer_list>
#include <vector>

#include <QObject>

class QSocketNotifier;

namespace tessam {

// Turns process signals into a Qt signal on the main thread: the handler only
// writes the signal number into a pipe, which the event loop reads. One at a
// time per process; the previous handlers come back when it goes.
class SignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalWatcher() override;

    bool isWatching() const { return notifier_ != nullptr; }

signals:
    void received(int signalNumber);

private:
    void drain();

    std::vector<int> signals_;
    std::vector<struct sigaction> previous_;
    int readFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tessam
